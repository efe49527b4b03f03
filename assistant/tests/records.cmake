q60_add_gtest(UnitQ60ConfigurationTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitQ60ConfigurationTest.cpp
  LIBS q60assistant q60testsupport TIMEOUT 60)
q60_add_gtest(UnitIbisProtocolTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitIbisProtocolTest.cpp
  LIBS q60assistant q60testsupport TIMEOUT 60 TSAN)
q60_add_fuzz(IbisStackReceiverFuzz SOURCES ${PROJECT_SOURCE_DIR}/assistant/fuzz/ibisreceiver/IbisReceiverFuzz.cpp
  LIBS q60assistant CORPUS ${PROJECT_SOURCE_DIR}/assistant/fuzz/ibisreceiver/corpus)
q60_add_fuzz(Q60ConfigFileFuzz SOURCES ${PROJECT_SOURCE_DIR}/assistant/fuzz/q60file/Q60FileFuzz.cpp
  LIBS q60assistant CORPUS ${PROJECT_SOURCE_DIR}/assistant/fuzz/q60file/corpus)
q60_add_gtest(UnitKeloCommunicatorTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitKeloCommunicatorTest.cpp
  LIBS q60assistant q60testsupport q60simclient TIMEOUT 240 TSAN)
q60_add_gtest(UnitConfigReadOutTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitConfigReadOutTest.cpp
  LIBS q60assistant q60testsupport q60simclient TIMEOUT 240 TSAN)
