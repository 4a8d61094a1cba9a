# The unit tests built for Windows (brisol_unit_tests.exe), run under Wine by
# scripts/test-windows-units: the same test sources as on Linux against the Windows forms of
# platform/. googletest and cpp-httplib come from BRISOL_WINDOWS_TEST_PREFIX, which
# scripts/build-windows --unit-tests builds apart from the engine's prefix.
set(BRISOL_WINDOWS_TEST_PREFIX "" CACHE PATH "Windows test dependency prefix")
set(BRISOL_TEST_BATCH 16 CACHE STRING "Test sources compiled together in one object (1: one each)")
if(BRISOL_WINDOWS_TEST_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${BRISOL_WINDOWS_TEST_PREFIX})
endif()
find_package(GTest REQUIRED)
# MinGW's static zlib, so the program needs no DLL beside it.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
find_path(BRISOL_HTTPLIB_INCLUDE httplib.h REQUIRED)

file(GLOB_RECURSE WINDOWS_UNIT_TEST_SOURCES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/engine/src/*_test.cpp)
# Every test source compiles for Windows: setup that needs the system's own calls (FIFOs, a child
# left running, a raw socket server) sits behind support/posix_setup.hpp, and the tests whose
# subject exists on POSIX only skip there with their reason.
file(GLOB WINDOWS_UNIT_TEST_SUPPORT CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/engine/tests/support/*.cpp)
# The process-running helpers are POSIX (as is the one that runs the Windows engine under Wine
# for the whole-process tests, and the desktops those tests sync on a fake account); their
# Windows forms live in engine/tests/windows/.
list(REMOVE_ITEM WINDOWS_UNIT_TEST_SUPPORT
  ${PROJECT_SOURCE_DIR}/engine/tests/support/support.cpp
  ${PROJECT_SOURCE_DIR}/engine/tests/support/keyring_session.cpp
  ${PROJECT_SOURCE_DIR}/engine/tests/support/keyring_daemon.cpp
  ${PROJECT_SOURCE_DIR}/engine/tests/support/sync_desks.cpp
  ${PROJECT_SOURCE_DIR}/engine/tests/support/windows_engine.cpp)
# The Windows counterparts of what is skipped there (not named *_test.cpp: the Linux test program
# takes every such file under engine/tests/).
file(GLOB WINDOWS_UNIT_TEST_COUNTERPARTS CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/engine/tests/windows/*_counterparts.cpp)

add_executable(brisol_unit_tests ${WINDOWS_UNIT_TEST_SOURCES} ${WINDOWS_UNIT_TEST_SUPPORT}
  ${WINDOWS_UNIT_TEST_COUNTERPARTS} ${PROJECT_SOURCE_DIR}/engine/tests/windows/support_windows.cpp)
target_include_directories(brisol_unit_tests PRIVATE ${PROJECT_SOURCE_DIR}/engine/tests)
target_include_directories(brisol_unit_tests SYSTEM PRIVATE ${BRISOL_HTTPLIB_INCLUDE})
# cpp-httplib needs the Vista socket calls (inet_pton, WSAPoll).
target_compile_definitions(brisol_unit_tests PRIVATE _WIN32_WINNT=0x0A00)
# Compiled in batches as the Linux tests are (each batch parses gtest and the engine's headers
# once); the files that include windows.h stay apart, as its macros would reach the others.
set_target_properties(brisol_unit_tests PROPERTIES UNITY_BUILD ON
  UNITY_BUILD_BATCH_SIZE ${BRISOL_TEST_BATCH})
set_source_files_properties(${WINDOWS_UNIT_TEST_COUNTERPARTS}
  ${PROJECT_SOURCE_DIR}/engine/tests/windows/support_windows.cpp
  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# The test sources are those of the Linux program, in the same order, so the batches are the same
# and a name two files of a batch both define fails on Linux first.
# Light optimisation for the test sources, as the Linux tests have: they compile in far less time
# than at the release level, and the engine's library they test keeps its release build.
target_compile_options(brisol_unit_tests PRIVATE -Og)
target_link_libraries(brisol_unit_tests PRIVATE brisol_core ${BRISOL_STATIC_DEPS} GTest::gtest
  GTest::gmock GTest::gtest_main ZLIB::ZLIB ws2_32 crypt32)
# The checkout as Wine sees it (its Z: drive is the Unix root), for fixtures.
set_source_files_properties(${PROJECT_SOURCE_DIR}/engine/tests/windows/support_windows.cpp
  PROPERTIES COMPILE_DEFINITIONS "BRISOL_SOURCE_DIR=\"Z:${PROJECT_SOURCE_DIR}\"")
