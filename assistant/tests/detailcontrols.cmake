# The detail pages' lists and menus: the value-to-entry mapping, and the pages filled by a
# read-out through the wizard against the simulator.
q60_add_gtest(UnitDetailControlsTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitDetailControlsTest.cpp
  LIBS q60assistant q60testsupport TIMEOUT 60)
q60_add_gtest(WizardDetailPagesTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/WizardDetailPagesTest.cpp
  LIBS q60assistant q60testsupport q60simclient TIMEOUT 240)
q60_add_fuzz(DetailValuesFuzz SOURCES ${PROJECT_SOURCE_DIR}/assistant/fuzz/detailvalues/DetailValuesFuzz.cpp
  LIBS q60assistant CORPUS ${PROJECT_SOURCE_DIR}/assistant/fuzz/detailvalues/corpus)
