# The telematics module's settings, HEX file and update, against the simulated module.
q60_add_gtest(UnitTelematicsTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitTelematicsTest.cpp
  LIBS q60assistant q60testsupport q60simclient TIMEOUT 240 TSAN)
q60_add_fuzz(ZmsHexFileFuzz SOURCES ${PROJECT_SOURCE_DIR}/assistant/fuzz/zmshex/ZmsHexFuzz.cpp
  LIBS q60assistant CORPUS ${PROJECT_SOURCE_DIR}/assistant/fuzz/zmshex/corpus)
# Widgets: the link's threads are checked under ThreadSanitizer by the update test above.
q60_add_gtest(UnitZoraveFormTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitZoraveFormTest.cpp
  LIBS q60assistant q60testsupport q60simclient TIMEOUT 240)
