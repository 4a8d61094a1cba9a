# The libFuzzer build (scripts/fuzz): the same engine library as every other build, compiled by
# clang under the address and undefined-behaviour sanitizers, and one fuzzer per source in
# fuzz/targets/. Included by the top-level CMakeLists.txt before the engine library is defined,
# so the fuzz build can never lack an include folder or a source the engine has.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "the fuzzers need clang (libFuzzer): configure with CMAKE_CXX_COMPILER=clang++")
endif()

# clang 14 with libstdc++ 12 needs a patched copy of <expected> (see compat_expected.py).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(BRISOL_FUZZ_COMPAT_DIR ${PROJECT_BINARY_DIR}/compat)
execute_process(
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/fuzz/compat_expected.py ${CMAKE_CXX_COMPILER}
          ${BRISOL_FUZZ_COMPAT_DIR}
  RESULT_VARIABLE _fuzz_compat_result)
if(NOT _fuzz_compat_result EQUAL 0)
  message(FATAL_ERROR "could not prepare <expected> for clang")
endif()

# libFuzzer and the sanitizer runtimes come from Debian's libclang-rt-14-dev (only recommended by
# clang, so a minimal install lacks it): say so here rather than at the first link.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS "-fsanitize=fuzzer,address,undefined")
check_cxx_source_compiles(
  "#include <cstddef>\n#include <cstdint>\nextern \"C\" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }"
  BRISOL_FUZZ_RUNTIME_FOUND)
unset(CMAKE_REQUIRED_FLAGS)
if(NOT BRISOL_FUZZ_RUNTIME_FOUND)
  message(FATAL_ERROR "clang cannot link a libFuzzer program: install libclang-rt-14-dev "
                      "(scripts/install-deps)")
endif()

set(BRISOL_FUZZ_SANITIZERS address,undefined)
add_compile_options(-g -O1 -fno-omit-frame-pointer -fno-sanitize-recover=undefined
                    -fsanitize=fuzzer-no-link,${BRISOL_FUZZ_SANITIZERS})
include_directories(BEFORE SYSTEM ${BRISOL_FUZZ_COMPAT_DIR})

# Called after the engine library exists: one fuzzer per target source, all built by fuzz_all.
function(brisol_add_fuzzers)
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/targets/*.cpp)
  add_custom_target(fuzz_all)
  foreach(src ${sources})
    get_filename_component(name ${src} NAME_WE)
    add_executable(fuzz_${name} EXCLUDE_FROM_ALL ${src})
    target_include_directories(fuzz_${name} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz)
    target_link_libraries(fuzz_${name} PRIVATE brisol_core ${BRISOL_SHARED_DEPS})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,${BRISOL_FUZZ_SANITIZERS})
    add_dependencies(fuzz_all fuzz_${name})
  endforeach()
endfunction()
