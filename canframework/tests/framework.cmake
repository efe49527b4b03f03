q60_add_gtest(UnitProtocolStackTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitProtocolStackTest.cpp LIBS q60canframework TIMEOUT 60 TSAN)
q60_add_gtest(UnitMessageThreadTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitMessageThreadTest.cpp LIBS q60canframework q60testsupport TIMEOUT 120 TSAN)
q60_add_gtest(UnitRS232PortTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitRS232PortTest.cpp
  ${PROJECT_SOURCE_DIR}/platform/tests/ForeignSocket.cpp LIBS q60canframework q60testsupport ${CMAKE_DL_LIBS}
  TIMEOUT 120 TSAN)
q60_add_fuzz(RS232ParametersFuzz SOURCES ${PROJECT_SOURCE_DIR}/canframework/fuzz/parameters/ParametersFuzz.cpp
  LIBS q60canframework CORPUS ${PROJECT_SOURCE_DIR}/canframework/fuzz/parameters/corpus)
# The buffers, queues, message threads and the serial port are also checked under
# ThreadSanitizer: configure a build folder of its own with -DQ60_TSAN=ON
# -DQ60_SANITIZE=OFF and run UnitMessageThreadTest, UnitRS232PortTest and UnitProtocolStackTest.
