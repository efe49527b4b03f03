# The device search over CAN with the simulator's devices on the simulated bus.
q60_add_gtest(UnitKeloCANSearchTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitKeloCANSearchTest.cpp
  LIBS q60access q60testsupport q60simclient z TIMEOUT 240 TSAN)
target_include_directories(UnitKeloCANSearchTest PRIVATE ${PROJECT_SOURCE_DIR}/analyzer/tests)
target_compile_definitions(UnitKeloCANSearchTest PRIVATE CAN_LIBRARY_FOLDER="${Q60_BIN_DIR}/")
add_dependencies(UnitKeloCANSearchTest canusb q60canhub q60sim)
# The device classes and decoders frame by frame.
q60_add_gtest(UnitKeloCANDevTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitKeloCANDevTest.cpp
  LIBS q60access q60testsupport z TIMEOUT 60)
# Random frames into the receiver with the device classes attached.
q60_add_fuzz(CanDevicesFuzz SOURCES ${PROJECT_SOURCE_DIR}/canaccess/fuzz/CanDevicesFuzz.cpp LIBS q60access z
  CORPUS ${PROJECT_SOURCE_DIR}/canaccess/fuzz/candevices_corpus)
