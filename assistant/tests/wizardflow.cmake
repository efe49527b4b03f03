# The wizard's page flow and the quick page: plain rules, the page's controls, and the
# wizard end to end against the simulator.
q60_add_gtest(UnitWizardFlowTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitWizardFlowTest.cpp
  LIBS q60assistant q60testsupport TIMEOUT 60)
# Widgets: the link's threads are checked under ThreadSanitizer by the link and programming tests.
q60_add_gtest(WizardFlowTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/WizardFlowTest.cpp
  LIBS q60assistant q60testsupport q60simclient TIMEOUT 240)
