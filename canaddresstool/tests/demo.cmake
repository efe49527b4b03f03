# The README's roads on the demo installation: run.sh's command line and scenario, the
# adapter and the service port, and the unattended run through run.sh itself.
q60_add_gtest(CanToolDemoTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/CanToolDemoTest.cpp
  LIBS q60canaddress q60testsupport q60simclient TIMEOUT 300)
target_compile_definitions(CanToolDemoTest PRIVATE CAN_LIBRARY_FOLDER="${Q60_BIN_DIR}/"
  Q60_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
target_include_directories(CanToolDemoTest PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
add_dependencies(CanToolDemoTest KeloCanAddressTool canusb q60canhub q60sim)
