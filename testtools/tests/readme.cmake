# The README's unattended link test on the simulated equipment, driven with what ships.
if(EXISTS ${PROJECT_SOURCE_DIR}/sim/CMakeLists.txt)
  q60_add_gtest(TestToolReadmeTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/TestToolReadmeTest.cpp
    LIBS q60simclient q60testsupport TIMEOUT 300)
  target_compile_definitions(TestToolReadmeTest PRIVATE Q60_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_dependencies(TestToolReadmeTest VkxTest q60sim)
endif()
