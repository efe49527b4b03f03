# scripts/run.sh itself, with the simulator built for the tests and the programs it starts.
if(EXISTS ${PROJECT_SOURCE_DIR}/sim/CMakeLists.txt)
  q60_add_gtest(RunScriptTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/RunScriptTest.cpp
    LIBS q60simclient q60testsupport TIMEOUT 300)
  target_compile_definitions(RunScriptTest PRIVATE Q60_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_dependencies(RunScriptTest q60sim q60canhub canusb Q60_Assistant KeloCanAddressTool Q60Desk)
endif()
