q60_add_gtest(UnitNorvStringsTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitNorvStringsTest.cpp LIBS q60base)
q60_add_gtest(UnitNorvNumbersTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitNorvNumbersTest.cpp LIBS q60base)
q60_add_gtest(VersionInfoTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/VersionInfoTest.cpp LIBS q60base)
q60_add_version_resource(VersionInfoTest DESCRIPTION "Version table test" VERSION 3.25.1
  COMMENTS "with \"quotes\" and \\ backslash" AUTHOR "  padded  " TRADEMARKS "   ")
q60_add_gtest(VersionInfoNoResourceTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/VersionInfoNoResourceTest.cpp LIBS q60base)
q60_add_gtest(UnitFormNorvLogTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitFormNorvLogTest.cpp LIBS q60base Qt6::Test q60testsupport)
