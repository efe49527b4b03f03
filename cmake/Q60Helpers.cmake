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

# q60_add_gtest(<name> SOURCES ... [LIBS ...] [TIMEOUT s] [TSAN])
# One test executable, registered with ctest as one test. TSAN labels it for the
# ThreadSanitizer stage of scripts/test.sh (tests of code that runs threads).
function(q60_add_gtest name)
  if(NOT Q60_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "TSAN" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT})
  if(A_TSAN)
    set_tests_properties(${name} PROPERTIES LABELS tsan)
  endif()
  q60_test_environment(${name})
endfunction()

# q60_add_fuzz(<name> SOURCES ... [LIBS ...] [INCLUDES ...] CORPUS <dir>)
# SOURCES define LLVMFuzzerTestOneInput. ctest replays the corpus through a
# plain main (so a found crash becomes a regression test); with clang and
# Q60_BUILD_FUZZERS a libFuzzer binary <name>_fuzzer is built as well.
# INCLUDES are further header folders of the target (test helpers it shares).
function(q60_add_fuzz name)
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;LIBS;INCLUDES" ${ARGN})
  if(Q60_BUILD_TESTS)
    add_executable(${name}_replay ${A_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/FuzzReplayMain.cpp)
    set_target_properties(${name}_replay PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_link_libraries(${name}_replay PRIVATE ${A_LIBS})
    target_include_directories(${name}_replay PRIVATE ${A_INCLUDES})
    add_test(NAME ${name}_replay COMMAND ${name}_replay ${A_CORPUS})
    set_tests_properties(${name}_replay PROPERTIES TIMEOUT 300)
    q60_test_environment(${name}_replay)
    # A reader fed damaged input must not leak either: the replay looks for leaks (but for
    # what scripts/lsan.supp names, such as the font configuration a widget target loads).
    set_tests_properties(${name}_replay PROPERTIES ENVIRONMENT_MODIFICATION
      "ASAN_OPTIONS=set:detect_leaks=1:abort_on_error=0;LSAN_OPTIONS=set:suppressions=${PROJECT_SOURCE_DIR}/scripts/lsan.supp")
  endif()
  if(Q60_BUILD_FUZZERS AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_executable(${name}_fuzzer ${A_SOURCES})
    target_compile_options(${name}_fuzzer PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name}_fuzzer PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name}_fuzzer PRIVATE ${A_LIBS})
    target_include_directories(${name}_fuzzer PRIVATE ${A_INCLUDES})
    # scripts/fuzz.sh runs every target on a copy of its corpus.
    set_property(GLOBAL APPEND PROPERTY Q60_FUZZ_TARGETS "${name}_fuzzer ${A_CORPUS}")
  endif()
endfunction()

# The fuzz configuration (clang, Q60_BUILD_FUZZERS): every library and program the
# targets link is built with the fuzzer's coverage instrumentation and with Address-
# and UndefinedBehaviorSanitizer, so that a target sees (and checks) all of its code.
if(Q60_BUILD_FUZZERS AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # The list of targets and their corpora, written once every folder has added its own.
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL q60_write_fuzz_target_list)
endif()
function(q60_write_fuzz_target_list)
  get_property(targets GLOBAL PROPERTY Q60_FUZZ_TARGETS)
  string(REPLACE ";" "\n" text "${targets}")
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz-targets.txt "${text}\n")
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
  # BenchFigures.h: the figures beside their aims.
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/cmake)
endfunction()

# Texts of every program's version table; a program may override each one.
set(Q60_COMPANY_NAME "norv-Haus" CACHE STRING "CompanyName of the programs' version tables")
set(Q60_PRODUCT_NAME "Q60 Suite" CACHE STRING "ProductName of the programs' version tables")
# The splash window puts its own "Copyright" before this text.
set(Q60_LEGAL_COPYRIGHT "© norv-Haus" CACHE STRING "LegalCopyright of the programs' version tables")
# A build folder configured before keeps the old default, whose word the splash repeated.
if(Q60_LEGAL_COPYRIGHT STREQUAL "Copyright norv-Haus")
  set_property(CACHE Q60_LEGAL_COPYRIGHT PROPERTY VALUE "© norv-Haus")
endif()

# Keys of a program's version table.
set(Q60_VERSION_KEYS DESCRIPTION COMMENTS AUTHOR VERSION COMPANY PRODUCT COPYRIGHT TRADEMARKS ORIGINAL_NAME)

# q60_add_version_resource(<target> [DESCRIPTION text] [COMMENTS text] [AUTHOR text]
#                          [VERSION x.y.z] [COMPANY text] [PRODUCT text] [COPYRIGHT text]
#                          [TRADEMARKS text] [ORIGINAL_NAME text])
# Generates the program's version table (the eleven keys TVersionInfo reads)
# and links it into <target>.
function(q60_add_version_resource target)
  cmake_parse_arguments(A "" "${Q60_VERSION_KEYS}" "" ${ARGN})
  if(NOT A_VERSION)
    set(A_VERSION ${PROJECT_VERSION})
  endif()
  if(NOT DEFINED A_COMPANY)
    set(A_COMPANY "${Q60_COMPANY_NAME}")
  endif()
  if(NOT DEFINED A_PRODUCT)
    set(A_PRODUCT "${Q60_PRODUCT_NAME}")
  endif()
  if(NOT DEFINED A_COPYRIGHT)
    set(A_COPYRIGHT "${Q60_LEGAL_COPYRIGHT}")
  endif()
  if(NOT DEFINED A_DESCRIPTION)
    set(A_DESCRIPTION "${target}")
  endif()
  if(NOT DEFINED A_ORIGINAL_NAME)
    set(A_ORIGINAL_NAME "${target}")
  endif()
  set(pairs
    CompanyName "${A_COMPANY}"
    FileDescription "${A_DESCRIPTION}"
    FileVersion "${A_VERSION}"
    InternalName "${target}"
    LegalCopyright "${A_COPYRIGHT}"
    LegalTradeMarks "${A_TRADEMARKS}"
    OriginalFileName "${A_ORIGINAL_NAME}"
    ProductName "${A_PRODUCT}"
    ProductVersion "${A_VERSION}"
    Comments "${A_COMMENTS}"
    Author "${A_AUTHOR}")
  set(body "")
  foreach(item IN LISTS pairs)
    string(REPLACE "\\" "\\\\" item "${item}")
    string(REPLACE "\"" "\\\"" item "${item}")
    string(APPEND body "        \"${item}\",\n")
  endforeach()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.cpp)
  file(GENERATE OUTPUT ${out} CONTENT
"// Generated by q60_add_version_resource: the version table of ${target}.
extern \"C\" const char *const *Q60VersionResourceTable()
{
    static const char *const table[] = {
        \"040904E4\",
${body}        nullptr};
    return table;
}
")
  target_sources(${target} PRIVATE ${out})
endfunction()

# q60_add_program(<Name> SOURCES ... [LIBS ...] [DESCRIPTION text] [further
# keys of q60_add_version_resource]): one program in bin/ with its version table.
function(q60_add_program name)
  # The version keys are parsed here too, so that they may stand anywhere (also after LIBS).
  cmake_parse_arguments(A "" "${Q60_VERSION_KEYS}" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${Q60_BIN_DIR})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  set(keys)
  foreach(key IN LISTS Q60_VERSION_KEYS)
    if(DEFINED A_${key})
      list(APPEND keys ${key} "${A_${key}}")
    endif()
  endforeach()
  q60_add_version_resource(${name} ${keys})
endfunction()
