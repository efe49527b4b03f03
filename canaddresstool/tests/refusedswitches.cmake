# The program itself, started with switches it refuses beside the unattended run.
q60_add_gtest(CanAddressRefusedSwitchesTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/CanAddressRefusedSwitchesTest.cpp
  LIBS q60canaddress q60testsupport q60simclient TIMEOUT 240)
add_dependencies(CanAddressRefusedSwitchesTest KeloCanAddressTool canusb q60canhub q60sim)
target_compile_definitions(CanAddressRefusedSwitchesTest PRIVATE Q60_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
