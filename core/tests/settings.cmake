set(_q60_settings_tests ${CMAKE_CURRENT_LIST_DIR})
q60_add_gtest(UnitNorvIniTest SOURCES ${_q60_settings_tests}/UnitNorvIniTest.cpp LIBS q60base q60testsupport)
q60_add_gtest(UnitKeloIniTest SOURCES ${_q60_settings_tests}/UnitKeloIniTest.cpp LIBS q60base q60testsupport)
q60_add_gtest(UnitKeloLanguageTest SOURCES ${_q60_settings_tests}/UnitKeloLanguageTest.cpp LIBS q60base q60testsupport)
q60_add_gtest(UnitFormKeloLanguageChoiceTest SOURCES ${_q60_settings_tests}/UnitFormKeloLanguageChoiceTest.cpp
  LIBS q60base Qt6::Test q60testsupport)
q60_add_gtest(UnitKeloMessagesTest SOURCES ${_q60_settings_tests}/UnitKeloMessagesTest.cpp LIBS q60base Qt6::Test q60testsupport)
q60_add_fuzz(SettingsFilesFuzz SOURCES ${_q60_settings_tests}/fuzz/SettingsFilesFuzz.cpp LIBS q60base q60fuzzsupport
  CORPUS ${_q60_settings_tests}/fuzz/settings_corpus)
