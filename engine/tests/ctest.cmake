# Script tests (oracles). Each helper keeps its lines in its own block.

# --- YAML emitter oracle: our emitter and number text against PyYAML's pure-Python dumper ---
add_test(NAME yaml_emit_oracle
  COMMAND /usr/bin/python3 -B ${PROJECT_SOURCE_DIR}/engine/tests/oracles/yaml_emit_oracle.py
          $<TARGET_FILE:yaml_emit_probe>)
set_tests_properties(yaml_emit_oracle PROPERTIES TIMEOUT 300)
# --- end YAML emitter oracle ---

# --- canonical JSON, number text, ids, slugs and line helpers: Python oracles over json_probe ---
foreach(oracle json_canonical_oracle json_number_text_oracle ids_slug_oracle text_lines_oracle)
  add_test(NAME oracle_${oracle}
    COMMAND /usr/bin/python3 -B ${PROJECT_SOURCE_DIR}/engine/tests/oracles/${oracle}.py
            $<TARGET_FILE:json_probe>)
  set_tests_properties(oracle_${oracle} PROPERTIES TIMEOUT 120)
endforeach()
# --- end canonical JSON block ---
