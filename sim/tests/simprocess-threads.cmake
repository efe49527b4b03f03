# The simulator started by the client library, seen from a test with threads of its own.
q60_add_gtest(SimProcessThreadsTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/SimProcessThreadsTest.cpp
  LIBS q60simclient q60platform q60testsupport TIMEOUT 120 TSAN)
