# The program itself, started as a script starts it, stopped by a termination signal.
q60_add_gtest(CanAddressSignalTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/CanAddressSignalTest.cpp
  LIBS q60canaddress q60testsupport q60simclient TIMEOUT 240)
add_dependencies(CanAddressSignalTest KeloCanAddressTool canusb q60canhub q60sim)
target_compile_definitions(CanAddressSignalTest PRIVATE Q60_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
