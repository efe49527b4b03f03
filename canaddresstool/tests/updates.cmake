# The sensor update workers, their dispatcher and the PLD batches, against sensors the
# tests play themselves.
q60_add_gtest(UnitUpdateThreadTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitUpdateThreadTest.cpp
  LIBS q60canaddress TIMEOUT 120 TSAN)
q60_add_gtest(UnitSensorUpdateSimTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitSensorUpdateSimTest.cpp
  LIBS q60canaddress q60testsupport q60simclient TIMEOUT 240 TSAN)
target_compile_definitions(UnitSensorUpdateSimTest PRIVATE CAN_LIBRARY_FOLDER="${Q60_BIN_DIR}/")
add_dependencies(UnitSensorUpdateSimTest canusb q60canhub q60sim vme2)
q60_add_gtest(UnituCUpdateTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnituCUpdateTest.cpp
  LIBS q60canaddress q60testsupport TIMEOUT 60)
q60_add_fuzz(HexFirmwareFuzz SOURCES ${PROJECT_SOURCE_DIR}/canaddresstool/fuzz/hexfirmware/HexFirmwareFuzz.cpp
  LIBS q60canaddress q60fuzzsupport CORPUS ${PROJECT_SOURCE_DIR}/canaddresstool/fuzz/hexfirmware/corpus)
q60_add_gtest(UnitCorrectionTablesTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitCorrectionTablesTest.cpp
  LIBS q60canaddress q60testsupport q60simclient TIMEOUT 240 TSAN)
target_compile_definitions(UnitCorrectionTablesTest PRIVATE CAN_LIBRARY_FOLDER="${Q60_BIN_DIR}/")
add_dependencies(UnitCorrectionTablesTest canusb q60canhub q60sim)
q60_add_gtest(UnitSensorUpdateFormTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitSensorUpdateFormTest.cpp
  LIBS q60canaddress q60testsupport q60simclient TIMEOUT 240 TSAN)
target_compile_definitions(UnitSensorUpdateFormTest PRIVATE CAN_LIBRARY_FOLDER="${Q60_BIN_DIR}/")
add_dependencies(UnitSensorUpdateFormTest canusb q60canhub q60sim)
q60_add_gtest(UnitUpdateRulesTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitUpdateRulesTest.cpp LIBS q60canaddress TIMEOUT 60)
q60_add_gtest(UnitTableFormsTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitTableFormsTest.cpp
  LIBS q60canaddress q60testsupport TIMEOUT 60)
q60_add_gtest(UnitConfigureFormsTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitConfigureFormsTest.cpp
  LIBS q60canaddress q60testsupport TIMEOUT 60)
q60_add_gtest(UnitCanAddressUpdatesTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitCanAddressUpdatesTest.cpp
  LIBS q60canaddress q60testsupport q60simclient TIMEOUT 240 TSAN)
target_compile_definitions(UnitCanAddressUpdatesTest PRIVATE CAN_LIBRARY_FOLDER="${Q60_BIN_DIR}/")
add_dependencies(UnitCanAddressUpdatesTest canusb q60canhub q60sim)
q60_add_fuzz(TableFileFuzz SOURCES ${PROJECT_SOURCE_DIR}/canaddresstool/fuzz/tablefile/TableFileFuzz.cpp
  LIBS q60canaddress q60fuzzsupport CORPUS ${PROJECT_SOURCE_DIR}/canaddresstool/fuzz/tablefile/corpus)
