q60_add_gtest(UnitKeloProtTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitKeloProtTest.cpp LIBS q60base)
q60_add_gtest(UnitKeloProtClTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitKeloProtClTest.cpp LIBS q60base q60testsupport)
# The client against the device simulator over a pseudo-terminal.
if(EXISTS ${PROJECT_SOURCE_DIR}/sim/CMakeLists.txt)
  q60_add_gtest(UnitKeloProtClSimTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitKeloProtClSimTest.cpp
    LIBS q60base q60simclient q60testsupport TIMEOUT 120)
endif()
q60_add_fuzz(VkxReceiverFuzz SOURCES ${PROJECT_SOURCE_DIR}/linkbase/fuzz/vkx/VkxReceiverFuzz.cpp
  LIBS q60base CORPUS ${PROJECT_SOURCE_DIR}/linkbase/fuzz/vkx/corpus)
q60_add_fuzz(VkxCodecFuzz SOURCES ${PROJECT_SOURCE_DIR}/linkbase/fuzz/vkx/VkxCodecFuzz.cpp
  LIBS q60base CORPUS ${PROJECT_SOURCE_DIR}/linkbase/fuzz/vkx/codec-corpus)
q60_add_gtest(UnitKeloProtClInstallTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitKeloProtClInstallTest.cpp LIBS q60base q60testsupport)
q60_add_fuzz(VkxInstallStreamFuzz SOURCES ${PROJECT_SOURCE_DIR}/linkbase/fuzz/vkx/VkxInstallStreamFuzz.cpp
  LIBS q60base CORPUS ${PROJECT_SOURCE_DIR}/linkbase/fuzz/vkx/install-corpus)
