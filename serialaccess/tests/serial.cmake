# The service port against the device simulator over a pseudo-terminal.
if(EXISTS ${PROJECT_SOURCE_DIR}/sim/CMakeLists.txt)
  q60_add_gtest(UnitKeloQ60ComClTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitKeloQ60ComClTest.cpp
    LIBS q60access q60simclient q60testsupport TIMEOUT 120)
endif()
# A read-out end to end: the simulator's analyzer carries a firmware image built by the test.
if(EXISTS ${PROJECT_SOURCE_DIR}/sim/CMakeLists.txt)
  q60_add_gtest(UnitKeloQ60ComReadOutTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitKeloQ60ComReadOutTest.cpp
    LIBS q60access q60simclient q60testsupport z TIMEOUT 120)
  target_include_directories(UnitKeloQ60ComReadOutTest PRIVATE ${PROJECT_SOURCE_DIR}/analyzer/tests)
  # Each read-out starts a simulator of its own, and several wait out the analyzer's reply
  # windows on purpose (three tries of 1 s each): on a loaded machine the whole program
  # took longer than its limit. Two halves, which ctest runs side by side.
  set_tests_properties(UnitKeloQ60ComReadOutTest PROPERTIES ENVIRONMENT_MODIFICATION
    "GTEST_TOTAL_SHARDS=set:2;GTEST_SHARD_INDEX=set:0")
  add_test(NAME UnitKeloQ60ComReadOutTest_2 COMMAND UnitKeloQ60ComReadOutTest
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set_tests_properties(UnitKeloQ60ComReadOutTest_2 PROPERTIES TIMEOUT 120)
  q60_test_environment(UnitKeloQ60ComReadOutTest_2)
  set_tests_properties(UnitKeloQ60ComReadOutTest_2 PROPERTIES ENVIRONMENT_MODIFICATION
    "GTEST_TOTAL_SHARDS=set:2;GTEST_SHARD_INDEX=set:1")
endif()
q60_add_gtest(UnitKeloQ60ComDevTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitKeloQ60ComDevTest.cpp LIBS q60access z)
target_include_directories(UnitKeloQ60ComDevTest PRIVATE ${PROJECT_SOURCE_DIR}/analyzer/tests)
q60_add_fuzz(Q60ComBuildersFuzz SOURCES ${PROJECT_SOURCE_DIR}/serialaccess/fuzz/builders/BuildersFuzz.cpp
  LIBS q60access CORPUS ${PROJECT_SOURCE_DIR}/serialaccess/fuzz/builders/corpus)
