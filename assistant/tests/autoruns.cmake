q60_add_gtest(UnitAutoRunsTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitAutoRunsTest.cpp
  LIBS q60assistant q60testsupport TIMEOUT 120)
q60_add_gtest(WizardAutoRunsTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/WizardAutoRunsTest.cpp
  LIBS q60assistant q60testsupport q60simclient TIMEOUT 240)
