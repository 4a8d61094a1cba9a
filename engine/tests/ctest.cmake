# Script tests (oracles). Each helper keeps its lines in its own block.

# --- YAML emitter oracle: our emitter and number text against PyYAML's pure-Python dumper ---
add_test(NAME yaml_emit_oracle
  COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/engine/tests/oracles/yaml_emit_oracle.py
          $<TARGET_FILE:yaml_emit_probe>)
set_tests_properties(yaml_emit_oracle PROPERTIES TIMEOUT 300)
# --- end YAML emitter oracle ---
