# Q60Desk and KeloAssign on the simulated equipment as the README starts them: the
# shipped scenarios and the shipped definition file of sim/demo/data.
# Q60Desk in the test's process on the simulated bus, as it runs from the program folder
# beside the tools; the window of a tool started from its menus too (its library in ARGN, its
# program, which the test finds beside the desk, in PROGRAMS).
function(q60_add_desk_demo_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "PROGRAMS")
  q60_add_gtest(${name} SOURCES ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${name}.cpp
    LIBS q60desk ${arg_UNPARSED_ARGUMENTS} q60simclient q60testsupport Qt6::Test TIMEOUT 300)
  target_compile_definitions(${name} PRIVATE CAN_LIBRARY_FOLDER="${Q60_BIN_DIR}/"
    Q60_BIN_DIR="${Q60_BIN_DIR}/"
    Q60_SCENARIO_DIR="${PROJECT_SOURCE_DIR}/sim/scenarios/"
    Q60_DEMO_DATA_DIR="${PROJECT_SOURCE_DIR}/sim/demo/data/")
  add_dependencies(${name} canusb q60canhub q60sim Q60Desk ${arg_PROGRAMS})
endfunction()
if(TARGET q60desk AND EXISTS ${PROJECT_SOURCE_DIR}/sim/CMakeLists.txt)
  q60_add_desk_demo_test(Q60DeskDemoTest)
  target_include_directories(Q60DeskDemoTest PRIVATE ${PROJECT_SOURCE_DIR}/desk/tests)
  q60_add_desk_demo_test(DeskDemoRoadsTest)
  if(TARGET q60canaddress)
    q60_add_desk_demo_test(DeskCanToolDemoTest q60canaddress PROGRAMS KeloCanAddressTool)
  endif()
  if(TARGET q60assignprogram)
    q60_add_desk_demo_test(DeskAssignDemoTest q60assignprogram PROGRAMS KeloAssign)
    target_include_directories(DeskAssignDemoTest PRIVATE ${PROJECT_SOURCE_DIR}/assign/tests)
  endif()
  if(TARGET q60assistant)
    q60_add_desk_demo_test(DeskAssistantDemoTest q60assistant PROGRAMS Q60_Assistant)
    target_include_directories(DeskAssistantDemoTest PRIVATE ${PROJECT_SOURCE_DIR}/assistant)
  endif()
  if(TARGET q60updateunits)
    q60_add_desk_demo_test(DeskUpdateDemoTest q60updateunits PROGRAMS Q60_Update)
  endif()
  if(TARGET vkxtestunits)
    q60_add_desk_demo_test(DeskVkxTestDemoTest vkxtestunits PROGRAMS VkxTest)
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
