q60_add_gtest(UnitNorvCANTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitNorvCANTest.cpp LIBS q60base)
q60_add_gtest(UnitKeloCANTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitKeloCANTest.cpp LIBS q60base)
# The installation stream and the sensors behind the analyzer, against the device simulator.
if(EXISTS ${PROJECT_SOURCE_DIR}/sim/CMakeLists.txt)
  q60_add_gtest(UnitKeloProtClSimCanTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitKeloProtClSimCanTest.cpp
    LIBS q60base q60simclient q60testsupport TIMEOUT 120)
endif()
