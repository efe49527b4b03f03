# Every program with an unattended start, as a depot script starts it, on the demo installation.
if(EXISTS ${PROJECT_SOURCE_DIR}/sim/CMakeLists.txt AND TARGET Q60_Update AND TARGET KeloAssign AND TARGET Q60_Boot
   AND TARGET VkxTest AND TARGET Q60_Assistant AND TARGET KeloCanAddressTool)
  q60_add_gtest(UnattendedStartsTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnattendedStartsTest.cpp
    LIBS q60simclient q60platform q60testsupport TIMEOUT 900)
  target_compile_definitions(UnattendedStartsTest PRIVATE Q60_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_dependencies(UnattendedStartsTest q60sim q60canhub canusb Q60_Update KeloAssign Q60_Boot VkxTest VkxJ1708Test
    VkxIbisTest Q60_Assistant KeloCanAddressTool)
endif()
