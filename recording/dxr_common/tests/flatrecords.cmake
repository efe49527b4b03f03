# A plain C caller of the flat functions, with its own record declarations.
if(Q60_BUILD_TESTS)
  add_executable(FlatRecordsTest ${CMAKE_CURRENT_LIST_DIR}/FlatRecordsTest.c)
  set_target_properties(FlatRecordsTest PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
    C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
  # The test includes none of the library's headers: it declares what it calls.
  target_link_libraries(FlatRecordsTest PRIVATE dxr_common)
  add_test(NAME FlatRecordsTest COMMAND FlatRecordsTest WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set_tests_properties(FlatRecordsTest PROPERTIES TIMEOUT 60)
  q60_test_environment(FlatRecordsTest)
endif()
