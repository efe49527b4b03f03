# The wizard's page flow and the quick page: plain rules, the page's controls, and the
# wizard end to end against the simulator.
q60_add_gtest(UnitWizardFlowTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitWizardFlowTest.cpp
  LIBS q60assistant q60testsupport TIMEOUT 60)
