# Q60Desk and KeloAssign on the simulated equipment as the README starts them: the
# shipped scenarios and the shipped definition file of sim/demo/data.
# Q60Desk in the test's process on the simulated bus; the CAN address tool's window too, for
# the test of the tool started from the desk's menu.
function(q60_add_desk_demo_test name)
  q60_add_gtest(${name} SOURCES ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${name}.cpp
    LIBS q60desk ${ARGN} q60simclient q60testsupport Qt6::Test TIMEOUT 300)
  target_compile_definitions(${name} PRIVATE CAN_LIBRARY_FOLDER="${Q60_BIN_DIR}/"
    Q60_SCENARIO_DIR="${PROJECT_SOURCE_DIR}/sim/scenarios/"
    Q60_DEMO_DATA_DIR="${PROJECT_SOURCE_DIR}/sim/demo/data/")
  add_dependencies(${name} canusb q60canhub q60sim)
endfunction()
if(TARGET q60desk AND EXISTS ${PROJECT_SOURCE_DIR}/sim/CMakeLists.txt)
  q60_add_desk_demo_test(Q60DeskDemoTest)
  q60_add_desk_demo_test(DeskDemoRoadsTest)
  if(TARGET q60canaddress)
    q60_add_desk_demo_test(DeskCanToolDemoTest q60canaddress)
  endif()
endif()
if(TARGET q60assignprogram AND EXISTS ${PROJECT_SOURCE_DIR}/sim/CMakeLists.txt)
  q60_add_gtest(KeloAssignDemoTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/KeloAssignDemoTest.cpp
    LIBS q60assignprogram q60simclient q60testsupport TIMEOUT 300)
  target_compile_definitions(KeloAssignDemoTest PRIVATE Q60_SCENARIO_DIR="${PROJECT_SOURCE_DIR}/sim/scenarios/"
    Q60_DEMO_DATA_DIR="${PROJECT_SOURCE_DIR}/sim/demo/data/")
  target_include_directories(KeloAssignDemoTest PRIVATE ${PROJECT_SOURCE_DIR}/assign/tests)
  add_dependencies(KeloAssignDemoTest q60sim)
endif()
