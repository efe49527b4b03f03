# Q60Desk and KeloAssign on the simulated equipment as the README starts them: the
# shipped scenarios and the shipped definition file of sim/demo/data.
if(TARGET q60desk AND EXISTS ${PROJECT_SOURCE_DIR}/sim/CMakeLists.txt)
  q60_add_gtest(Q60DeskDemoTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/Q60DeskDemoTest.cpp
    LIBS q60desk q60simclient q60testsupport Qt6::Test TIMEOUT 300)
  target_compile_definitions(Q60DeskDemoTest PRIVATE CAN_LIBRARY_FOLDER="${Q60_BIN_DIR}/"
    Q60_SCENARIO_DIR="${PROJECT_SOURCE_DIR}/sim/scenarios/"
    Q60_DEMO_DATA_DIR="${PROJECT_SOURCE_DIR}/sim/demo/data/")
  add_dependencies(Q60DeskDemoTest canusb q60canhub q60sim)
  q60_add_gtest(DeskDemoRoadsTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/DeskDemoRoadsTest.cpp
    LIBS q60desk q60simclient q60testsupport Qt6::Test TIMEOUT 300)
  target_compile_definitions(DeskDemoRoadsTest PRIVATE CAN_LIBRARY_FOLDER="${Q60_BIN_DIR}/"
    Q60_SCENARIO_DIR="${PROJECT_SOURCE_DIR}/sim/scenarios/"
    Q60_DEMO_DATA_DIR="${PROJECT_SOURCE_DIR}/sim/demo/data/")
  add_dependencies(DeskDemoRoadsTest canusb q60canhub q60sim)
endif()
# The CAN address tool started from Q60Desk's menu, its window in the test's process.
if(TARGET q60desk AND TARGET q60canaddress AND EXISTS ${PROJECT_SOURCE_DIR}/sim/CMakeLists.txt)
  q60_add_gtest(DeskCanToolDemoTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/DeskCanToolDemoTest.cpp
    LIBS q60desk q60canaddress q60simclient q60testsupport Qt6::Test TIMEOUT 300)
  target_compile_definitions(DeskCanToolDemoTest PRIVATE CAN_LIBRARY_FOLDER="${Q60_BIN_DIR}/"
    Q60_SCENARIO_DIR="${PROJECT_SOURCE_DIR}/sim/scenarios/"
    Q60_DEMO_DATA_DIR="${PROJECT_SOURCE_DIR}/sim/demo/data/")
  add_dependencies(DeskCanToolDemoTest canusb q60canhub q60sim)
endif()
if(TARGET q60assignprogram AND EXISTS ${PROJECT_SOURCE_DIR}/sim/CMakeLists.txt)
  q60_add_gtest(KeloAssignDemoTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/KeloAssignDemoTest.cpp
    LIBS q60assignprogram q60simclient q60testsupport TIMEOUT 300)
  target_compile_definitions(KeloAssignDemoTest PRIVATE Q60_SCENARIO_DIR="${PROJECT_SOURCE_DIR}/sim/scenarios/"
    Q60_DEMO_DATA_DIR="${PROJECT_SOURCE_DIR}/sim/demo/data/")
  target_include_directories(KeloAssignDemoTest PRIVATE ${PROJECT_SOURCE_DIR}/assign/tests)
  add_dependencies(KeloAssignDemoTest q60sim)
endif()
