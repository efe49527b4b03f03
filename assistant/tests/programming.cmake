q60_add_gtest(UnitConfigProgrammingTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitConfigProgrammingTest.cpp
  LIBS q60assistant q60testsupport q60simclient TIMEOUT 240 TSAN)
# Widgets: the link's threads are checked under ThreadSanitizer by the programming test above.
q60_add_gtest(UnitProgrammingPageTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitProgrammingPageTest.cpp
  LIBS q60assistant q60testsupport q60simclient TIMEOUT 240)
if(TARGET UnitProgrammingPageTest)
  # Its watch for a box left on the screen comes with the support of the programs' runs.
  target_compile_definitions(UnitProgrammingPageTest PRIVATE Q60_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()
q60_add_gtest(WizardProgrammingTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/WizardProgrammingTest.cpp
  LIBS q60assistant q60testsupport q60simclient TIMEOUT 240)
