# The main window, its smaller windows and the program itself.
target_sources(q60canaddress PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/UnitCanAddressForm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitCanAddressForms.cpp)
q60_add_program(KeloCanAddressTool DESCRIPTION "KELO CAN Address Tool" SOURCES ${CMAKE_CURRENT_LIST_DIR}/main.cpp
  LIBS q60canaddress)
add_dependencies(KeloCanAddressTool canusb q60canhub)
# The sensor signal view with its cover-the-sensor assignment.
target_sources(q60canaddress PRIVATE ${CMAKE_CURRENT_LIST_DIR}/UnitSensorSignal.cpp)
