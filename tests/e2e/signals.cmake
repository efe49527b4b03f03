# Every program stopped by a termination signal at the moments a caller may send it.
if(EXISTS ${PROJECT_SOURCE_DIR}/sim/CMakeLists.txt AND TARGET Q60Desk AND TARGET Q60_Update AND TARGET KeloAssign
   AND TARGET Q60_Boot AND TARGET VkxTest AND TARGET Q60_Assistant AND TARGET KeloCanAddressTool)
  q60_add_gtest(SignalsAtEveryMomentTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/SignalsAtEveryMomentTest.cpp
    LIBS q60simclient q60platform q60testsupport TIMEOUT 900)
  target_compile_definitions(SignalsAtEveryMomentTest PRIVATE Q60_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_dependencies(SignalsAtEveryMomentTest q60sim q60canhub canusb Q60Desk Q60_Update KeloAssign Q60_Boot VkxTest
    VkxJ1708Test VkxIbisTest Q60_Assistant KeloCanAddressTool)
endif()
