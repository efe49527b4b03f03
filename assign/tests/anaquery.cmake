# The analyzer query dialog's CAN interface against the simulator on the simulated bus.
q60_add_gtest(AnaQueryCanTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/AnaQueryCanTest.cpp
  LIBS q60assignprogram q60simclient q60testsupport z TIMEOUT 180)
target_include_directories(AnaQueryCanTest PRIVATE ${PROJECT_SOURCE_DIR}/analyzer/tests
  ${PROJECT_SOURCE_DIR}/canaccess/tests)
target_compile_definitions(AnaQueryCanTest PRIVATE CAN_LIBRARY_FOLDER="${Q60_BIN_DIR}/")
add_dependencies(AnaQueryCanTest canusb q60canhub q60sim)
