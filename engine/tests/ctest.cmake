# Script tests (oracles). Each helper keeps its lines in its own block.

# --- YAML emitter oracle: our emitter and number text against PyYAML's pure-Python dumper ---
add_test(NAME yaml_emit_oracle
  COMMAND /usr/bin/python3 -B ${PROJECT_SOURCE_DIR}/engine/tests/oracles/yaml_emit_oracle.py
          $<TARGET_FILE:yaml_emit_probe>)
set_tests_properties(yaml_emit_oracle PROPERTIES TIMEOUT 300)
# --- end YAML emitter oracle ---

# --- canonical JSON, number text, ids, slugs and line helpers: Python oracles over json_probe ---
# The number text oracle feeds a million values through the probe: sanitized and under load that
# took over two minutes, and on a loaded machine a plain build took over two too.
set(json_oracle_timeout 300)
if(BRISOL_SANITIZE OR BRISOL_TSAN)
  set(json_oracle_timeout 600)
endif()
foreach(oracle json_canonical_oracle json_number_text_oracle ids_slug_oracle text_lines_oracle)
  add_test(NAME oracle_${oracle}
    COMMAND /usr/bin/python3 -B ${PROJECT_SOURCE_DIR}/engine/tests/oracles/${oracle}.py
            $<TARGET_FILE:json_probe>)
  set_tests_properties(oracle_${oracle} PROPERTIES TIMEOUT ${json_oracle_timeout})
endforeach()
# --- end canonical JSON block ---

# --- fuzz targets over their seed corpora: each target built with the normal compiler and a plain
# driver, every file of fuzz/corpus/<target>/ fed once (the long libFuzzer runs are scripts/fuzz) ---
file(GLOB FUZZ_TARGET_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/targets/*.cpp)
# The plain driver is compiled once and linked into every target.
add_library(fuzz_corpus_main OBJECT ${PROJECT_SOURCE_DIR}/fuzz/corpus_main.cpp)
target_include_directories(fuzz_corpus_main PRIVATE ${PROJECT_SOURCE_DIR}/fuzz)
target_link_libraries(fuzz_corpus_main PRIVATE brisol_core)
foreach(src ${FUZZ_TARGET_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  add_executable(fuzz_corpus_${name} ${src} $<TARGET_OBJECTS:fuzz_corpus_main>)
  target_include_directories(fuzz_corpus_${name} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz)
  target_link_libraries(fuzz_corpus_${name} PRIVATE brisol_core ${BRISOL_SHARED_DEPS})
  add_test(NAME fuzz_corpus_${name}
    COMMAND fuzz_corpus_${name} ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
  set_tests_properties(fuzz_corpus_${name} PROPERTIES TIMEOUT 120)
endforeach()
# A short crash test (the long one is scripts/crash-test): kills of every writing command (cards
# of every kind filed and approved, sync and the feeds against loopback servers) on a copy of the
# example vault, with the vault's invariants checked after each kill and the complete run after
# it; a partly written note, or any writer's temporary file left after the complete run, fails.
add_test(NAME crash_test_short
  COMMAND crash_driver --engine $<TARGET_FILE:brisol-engine> --vault ${PROJECT_SOURCE_DIR}/examples/vault
          --work ${PROJECT_BINARY_DIR}/crash-test-short --kills 16 --seed 3)
# A sanitized engine run takes ten to thirty times as long as a plain one (a few seconds each
# under load), and the test waits for about ninety of them.
if(BRISOL_SANITIZE OR BRISOL_TSAN)
  set_tests_properties(crash_test_short PROPERTIES TIMEOUT 1200)
else()
  # Its runs also start loopback servers and a keyring: on a loaded machine the short run took
  # over four minutes.
  set_tests_properties(crash_test_short PROPERTIES TIMEOUT 900)
endif()
# --- end fuzz corpus block ---

# --- a short fault-injection test (the whole sweep is scripts/fault-test): every writing command
# run with one file call in the vault failing, one call of each command drawn at random, EIO and
# ENOSPC by turns, then the command again and a rank, with the vault's invariants checked. Then its
# recovery sweep, sampled the same way: a call of any kind (looks, listings and reads too) of the
# rank that finishes each command's dead copy failing, for two dead copies of each command. Then
# the settlement sweep: an approved card of each kind, its settling rank killed at every 20th
# file-changing call, and a call of the rank that settles it again failing. In each sweep every
# kind of call the runs make is failed at least once besides. The draw's seed is printed first:
# `--seed N` makes a failing run again. It is BRISOL_FAULT_SEED, by default drawn from the commit
# checked out when the build is configured: one commit gives one answer, and each new commit fails
# other calls than the last. A number pins it, `random` draws afresh on every run. A preloaded
# library is not mixed with a sanitizer's runtime. ---
set(BRISOL_FAULT_SEED "commit" CACHE STRING
    "The short fault sweeps' draw: a number, random, or commit (from the commit's hash)")
set(BRISOL_FAULT_DRAW "${BRISOL_FAULT_SEED}")
if(BRISOL_FAULT_DRAW STREQUAL "commit")
  set(BRISOL_FAULT_DRAW 1)  # a tree outside git
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse HEAD
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE head
                    RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(status EQUAL 0 AND head MATCHES "^[0-9a-f]+$")
      string(SUBSTRING "${head}" 0 8 head)
      math(EXPR BRISOL_FAULT_DRAW "0x${head}")
    endif()
  endif()
endif()
if(NOT BRISOL_SANITIZE AND NOT BRISOL_TSAN)
  add_test(NAME fault_test_short
    COMMAND fault_driver --engine $<TARGET_FILE:brisol-engine> --shim $<TARGET_FILE:fail_call>
            --vault ${PROJECT_SOURCE_DIR}/examples/vault --work ${PROJECT_BINARY_DIR}/fault-test-short
            --sample 1 --kill-every 20 --seed ${BRISOL_FAULT_DRAW})
  # One of the longest tests: started among the first, also in a clone without ctest's timings.
  # Its limit only catches a hang: on two cores beside the Windows tests it takes over 600 s.
  set_tests_properties(fault_test_short PROPERTIES TIMEOUT 1800 COST 150)
endif()
# --- end fault-injection block ---

# --- the fault library passes every call it does not fail on to the C library's by a jump,
# leaving no frame of its own in a thread sanitizer's report on a system library's call ---
if(NOT WIN32)
  add_test(NAME fault_library_tail_calls
    COMMAND /usr/bin/python3 -B ${PROJECT_SOURCE_DIR}/engine/tests/tools/fault/check_tail_calls.py
            $<TARGET_FILE:fail_call>)
  set_tests_properties(fault_library_tail_calls PROPERTIES TIMEOUT 120)
endif()
# --- end fault library block ---

# --- sync under faults (the whole sweep is scripts/sync-convergence --faults): two desks through
# the loopback account, desk B's pull of desk A's changes with one call failing (a call of each
# kind the pull makes, and four in all at least, drawn at random), EIO and ENOSPC by turns, then
# sync, rank, sync, sync on both desks and the checks (the same notes, ids and records as without
# the fault, nothing left, every printed line true); then the pull killed at a call of each kind
# that changes files. The draw's seed is BRISOL_FAULT_SEED, printed first (`--seed N` makes the
# same run again). A preloaded library is not mixed with a sanitizer's runtime. ---
if(NOT BRISOL_SANITIZE AND NOT BRISOL_TSAN)
  add_test(NAME sync_fault_test_short
    COMMAND sync_fault_driver --engine $<TARGET_FILE:brisol-engine> --shim $<TARGET_FILE:fail_call>
            --work ${PROJECT_BINARY_DIR}/sync-fault-test-short --sample 4 --kills --no-strace
            --seed ${BRISOL_FAULT_DRAW})
  set_tests_properties(sync_fault_test_short PROPERTIES TIMEOUT 1200 COST 60)
endif()
# --- end sync under faults block ---

# --- character references: text decoding against Python's html.unescape over the whole name
# list and numeric references ---
add_test(NAME oracle_html_refs
  COMMAND /usr/bin/python3 -B ${PROJECT_SOURCE_DIR}/engine/tests/oracles/html_refs_oracle.py
          $<TARGET_FILE:html_refs_probe>)
set_tests_properties(oracle_html_refs PROPERTIES TIMEOUT 120)
# --- end character references block ---

# --- outside readers: the calendar reader against an independent reader (a short run; the long
# one is scripts/ics-differential), and the fuzz build checked on every run ---
add_test(NAME oracle_ics_recurrence
  COMMAND /usr/bin/python3 -B ${PROJECT_SOURCE_DIR}/engine/tests/oracles/ics_recurrence_oracle.py
          $<TARGET_FILE:ics_events_probe> --count 300 --seed 5)
set_tests_properties(oracle_ics_recurrence PROPERTIES TIMEOUT 300)
if(NOT BRISOL_FUZZ)
  add_test(NAME fuzz_build_compiles
    COMMAND /usr/bin/python3 -B ${PROJECT_SOURCE_DIR}/fuzz/check_build.py ${PROJECT_SOURCE_DIR}
            ${PROJECT_BINARY_DIR}/fuzz-build-check)
  set_tests_properties(fuzz_build_compiles PROPERTIES TIMEOUT 1800 COST 80)
endif()
# --- end outside readers block ---
# --- user's guide: every ```sh example of docs/guide.md runs on a fresh copy of examples/vault
# (or on a vault it makes itself) with the built engine and migration program at a pinned clock
# and must exit (and print) as the guide says ---
add_test(NAME guide_examples
  COMMAND /usr/bin/python3 -B ${PROJECT_SOURCE_DIR}/engine/tests/oracles/guide_examples.py
          $<TARGET_FILE:brisol-engine> ${PROJECT_SOURCE_DIR}/docs/guide.md
          ${PROJECT_SOURCE_DIR}/examples/vault $<TARGET_FILE:migrate_s1>)
set_tests_properties(guide_examples PROPERTIES TIMEOUT 600)
# The guide's "Starting your own vault", followed from an empty folder, must leave a migrated
# vault whose hand edit is journaled and whose judged write of it is a proposal.
add_test(NAME guide_own_vault
  COMMAND /usr/bin/python3 -B ${PROJECT_SOURCE_DIR}/engine/tests/oracles/guide_own_vault.py
          $<TARGET_FILE:brisol-engine> ${PROJECT_SOURCE_DIR}/docs/guide.md
          ${PROJECT_SOURCE_DIR}/examples/vault $<TARGET_FILE:migrate_s1>)
set_tests_properties(guide_own_vault PROPERTIES TIMEOUT 300)
# The guide's PowerShell blocks parse, by the PowerShell grammar scripts/install-deps installs
# (skipped, exit 77, without it).
add_test(NAME guide_powershell_parses
  COMMAND node --no-deprecation ${PROJECT_SOURCE_DIR}/engine/tests/oracles/powershell/check_guide.mjs
          ${PROJECT_SOURCE_DIR}/build/powershell-grammar ${PROJECT_SOURCE_DIR}/docs/guide.md)
set_tests_properties(guide_powershell_parses PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)
# --- end user's guide block ---

# --- the Windows build under Wine, once scripts/build-windows has left
# dist/windows/brisol-engine.exe and build/windows/platform_probe.exe; without them or without
# wine both are skipped (exit 77) and say why ---
# One Wine prefix is booted first (half a minute of Wine's start-up) and every Windows test
# starts from a copy of it.
set(wine_template ${PROJECT_BINARY_DIR}/wine-template)
add_test(NAME windows_wine_prefix
  COMMAND /usr/bin/python3 -B ${PROJECT_SOURCE_DIR}/scripts/wine_prefix.py ${wine_template})
set_tests_properties(windows_wine_prefix PROPERTIES TIMEOUT 600 FIXTURES_SETUP wine_prefix)
set(wine_test_properties FIXTURES_REQUIRED wine_prefix
  ENVIRONMENT BRISOL_WINE_TEMPLATE=${wine_template}/prefix)
# A sanitized Linux engine needs the sanitizer's runtime ahead of libfaketime in its preload list.
set(compare_linux_preload)
if(BRISOL_SANITIZE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
    OUTPUT_VARIABLE sanitizer_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(REAL_PATH "${sanitizer_runtime}" sanitizer_runtime)
  set(compare_linux_preload --linux-preload ${sanitizer_runtime})
endif()
add_test(NAME windows_compare
  COMMAND /usr/bin/python3 -B ${PROJECT_SOURCE_DIR}/scripts/compare-windows
          --linux $<TARGET_FILE:brisol-engine> ${compare_linux_preload}
          --windows ${PROJECT_SOURCE_DIR}/dist/windows/brisol-engine.exe)
add_test(NAME windows_platform
  COMMAND /usr/bin/python3 -B ${PROJECT_SOURCE_DIR}/scripts/test-windows-platform
          --probe ${PROJECT_SOURCE_DIR}/build/windows/platform_probe.exe)
set_tests_properties(windows_compare windows_platform PROPERTIES TIMEOUT 1200
  SKIP_RETURN_CODE 77 ${wine_test_properties})
# The longest start first, also in a clone without ctest's timings.
set_tests_properties(windows_compare PROPERTIES COST 100)
# The guide's own-vault section in its PowerShell steps with the Windows download alone, and its
# migration against the Linux build's.
add_test(NAME windows_own_vault
  COMMAND /usr/bin/python3 -B ${PROJECT_SOURCE_DIR}/scripts/test-windows-own-vault
          --download ${PROJECT_SOURCE_DIR}/dist/windows --linux-migration $<TARGET_FILE:migrate_s1>
          ${compare_linux_preload} --guide ${PROJECT_SOURCE_DIR}/docs/guide.md)
set_tests_properties(windows_own_vault PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77
  ${wine_test_properties})
# Every program of the download imports only Windows' own DLLs or DLLs shipped beside it: Wine
# carries DLLs (zlib1.dll among them) that a clean Windows does not, so no run under Wine shows it.
add_test(NAME windows_imports
  COMMAND /usr/bin/python3 -B ${PROJECT_SOURCE_DIR}/scripts/check-windows-imports
          --download ${PROJECT_SOURCE_DIR}/dist/windows)
set_tests_properties(windows_imports PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)
# --- end Windows block ---

# --- the whole-process tests again with the Windows engine under Wine in place of the Linux one
# (a representative set; scripts/test-windows-process --all runs every one); skipped (exit 77)
# without dist/windows/brisol-engine.exe, build/windows/platform_probe.exe or wine ---
# In parts side by side, each with its own prefix: one part's waits are another's working time.
set(windows_process_parts 3)
foreach(part RANGE 1 ${windows_process_parts})
  add_test(NAME windows_process_tests_${part}
    COMMAND /usr/bin/python3 -B ${PROJECT_SOURCE_DIR}/scripts/test-windows-process
            --tests $<TARGET_FILE:brisol_tests>
            --windows ${PROJECT_SOURCE_DIR}/dist/windows/brisol-engine.exe
            --probe ${PROJECT_SOURCE_DIR}/build/windows/platform_probe.exe
            --shard ${part}/${windows_process_parts})
  set_tests_properties(windows_process_tests_${part} PROPERTIES TIMEOUT 2400 SKIP_RETURN_CODE 77
    COST 200 ${wine_test_properties})
endforeach()
# A short sync convergence walk of a Linux desktop and a Windows desktop on one loopback account
# (scripts/sync-convergence --windows runs long ones), and a write the Windows desktop makes after
# its sync pulled the other's write.
add_test(NAME windows_sync_convergence
  COMMAND /usr/bin/python3 -B ${PROJECT_SOURCE_DIR}/scripts/test-windows-process
          --tests $<TARGET_FILE:brisol_tests>
          --windows ${PROJECT_SOURCE_DIR}/dist/windows/brisol-engine.exe
          --probe ${PROJECT_SOURCE_DIR}/build/windows/platform_probe.exe
          --filter "SyncConvergence.LinuxAndWindowsDesktopsEndAlike:SyncConvergence.AWriteAfterAPullByTheEngineOrdersAfterThePulledWrite")
set_tests_properties(windows_sync_convergence PROPERTIES TIMEOUT 1200 SKIP_RETURN_CODE 77
  ${wine_test_properties})
# --- end whole-process tests on Windows block ---

# --- the unit tests built for Windows, run under Wine once scripts/build-windows --unit-tests has
# left build/windows/brisol_unit_tests.exe; skipped (exit 77) without it or without wine ---
# In parts side by side, as the whole-process tests above.
set(windows_unit_parts 4)
foreach(part RANGE 1 ${windows_unit_parts})
  add_test(NAME windows_unit_tests_${part}
    COMMAND /usr/bin/python3 -B ${PROJECT_SOURCE_DIR}/scripts/test-windows-units
            --exe ${PROJECT_SOURCE_DIR}/build/windows/brisol_unit_tests.exe
            --shard ${part}/${windows_unit_parts})
  set_tests_properties(windows_unit_tests_${part} PROPERTIES TIMEOUT 1800 SKIP_RETURN_CODE 77
    COST 200 ${wine_test_properties})
endforeach()
# --- end Windows unit tests block ---

# The tests of a quarter of a minute or more start before the many short ones, also in a clone
# without ctest's timings, so that the short ones fill the last slots of a run on few cores.
foreach(mid_test guide_examples windows_platform windows_own_vault windows_sync_convergence
                 crash_test_short oracle_json_number_text_oracle yaml_emit_oracle)
  if(TEST ${mid_test})
    set_tests_properties(${mid_test} PROPERTIES COST 30)
  endif()
endforeach()

# --- zones past the last change the compiled zone files list: every zone of the tables in 2038,
# 2050 and 2099 against Python's zoneinfo (an instant a week, and both sides of every change). The
# Linux build against the system's files; the Windows build under Wine against dist/windows/tzdata
# compiled by the system's zic, and against the Linux build when both carry one release (skipped,
# exit 77, without build/windows/platform_probe.exe, dist/windows/tzdata or wine). A denser walk:
# engine/tests/oracles/zone_oracle.py build/default/zone_walk_probe --step-hours 1 ---
add_test(NAME oracle_zones
  COMMAND /usr/bin/python3 -B ${PROJECT_SOURCE_DIR}/engine/tests/oracles/zone_oracle.py
          $<TARGET_FILE:zone_walk_probe> --step-hours 168)
set_tests_properties(oracle_zones PROPERTIES TIMEOUT 300)
add_test(NAME windows_zones
  COMMAND /usr/bin/python3 -B ${PROJECT_SOURCE_DIR}/engine/tests/oracles/zone_oracle.py
          $<TARGET_FILE:zone_walk_probe> --step-hours 168
          --windows-probe ${PROJECT_SOURCE_DIR}/build/windows/platform_probe.exe
          --tzdata ${PROJECT_SOURCE_DIR}/dist/windows/tzdata)
set_tests_properties(windows_zones PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77
  ${wine_test_properties})
# --- end zones block ---
