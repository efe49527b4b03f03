# The three test tools as shipped, started as processes against the device simulator.
if(EXISTS ${PROJECT_SOURCE_DIR}/sim/CMakeLists.txt)
  q60_add_gtest(TestToolProgramsTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/TestToolProgramsTest.cpp
    LIBS q60simclient q60testsupport q60platform TIMEOUT 600)
  target_compile_definitions(TestToolProgramsTest PRIVATE Q60_SCENARIO_DIR="${PROJECT_SOURCE_DIR}/sim/scenarios")
  add_dependencies(TestToolProgramsTest VkxTest VkxIbisTest VkxJ1708Test q60sim)
endif()
