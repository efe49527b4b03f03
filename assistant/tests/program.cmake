q60_add_gtest(AnaQ60WizardTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/AnaQ60WizardTest.cpp
  LIBS q60assistant q60testsupport q60simclient TIMEOUT 240)
# Widgets only: the link's threads are checked under ThreadSanitizer by the link and
# read-out tests; Qt's own pooled GUI threads are not instrumented.
