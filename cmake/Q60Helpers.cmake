# Shared build helpers: tests, fuzz targets, benchmarks and programs.

set(Q60_TEST_HOME ${CMAKE_BINARY_DIR}/testhome)

# Environment of every test: no screen, and every XDG folder inside the build
# tree so that a test never touches the real user's data.
function(q60_test_environment test_name)
  set(home ${Q60_TEST_HOME}/${test_name})
  set_tests_properties(${test_name} PROPERTIES ENVIRONMENT
    "QT_QPA_PLATFORM=offscreen;HOME=${home};XDG_DATA_HOME=${home}/data;XDG_CONFIG_HOME=${home}/config;XDG_RUNTIME_DIR=${home}/run;XDG_DOCUMENTS_DIR=${home}/Documents;Q60_TESTING=1;ASAN_OPTIONS=detect_leaks=0:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1")
  file(MAKE_DIRECTORY ${home} ${home}/run)
  file(CHMOD ${home}/run DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endfunction()

# q60_add_gtest(<name> SOURCES ... [LIBS ...] [TIMEOUT s])
# One test executable, registered with ctest as one test.
function(q60_add_gtest name)
  if(NOT Q60_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT})
  q60_test_environment(${name})
endfunction()

# q60_add_fuzz(<name> SOURCES ... [LIBS ...] CORPUS <dir>)
# SOURCES define LLVMFuzzerTestOneInput. ctest replays the corpus through a
# plain main (so a found crash becomes a regression test); with clang and
# Q60_BUILD_FUZZERS a libFuzzer binary <name>_fuzzer is built as well.
function(q60_add_fuzz name)
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(Q60_BUILD_TESTS)
    add_executable(${name}_replay ${A_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/FuzzReplayMain.cpp)
    set_target_properties(${name}_replay PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_link_libraries(${name}_replay PRIVATE ${A_LIBS})
    add_test(NAME ${name}_replay COMMAND ${name}_replay ${A_CORPUS})
    set_tests_properties(${name}_replay PROPERTIES TIMEOUT 300)
    q60_test_environment(${name}_replay)
  endif()
  if(Q60_BUILD_FUZZERS AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_executable(${name}_fuzzer ${A_SOURCES})
    target_compile_options(${name}_fuzzer PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name}_fuzzer PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name}_fuzzer PRIVATE ${A_LIBS})
  endif()
endfunction()

# q60_add_bench(<name> SOURCES ... [LIBS ...]): built, never run by ctest.
function(q60_add_bench name)
  if(NOT Q60_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_link_libraries(${name} PRIVATE ${A_LIBS})
endfunction()
