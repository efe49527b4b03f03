q60_add_gtest(UnitNorvComPortTest
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitNorvComPortTest.cpp ${CMAKE_CURRENT_LIST_DIR}/UnitNorvComPortHelpersTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/UnitNorvComPortTestMain.cpp
  LIBS q60base TIMEOUT 120)
# Against the device simulator (linked by name: sim/ joins the build after this folder).
if(EXISTS ${PROJECT_SOURCE_DIR}/sim/CMakeLists.txt)
  q60_add_gtest(UnitNorvComPortSimTest
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitNorvComPortSimTest.cpp ${CMAKE_CURRENT_LIST_DIR}/UnitNorvComPortTestMain.cpp
    LIBS q60base q60simclient q60testsupport TIMEOUT 120)
endif()
