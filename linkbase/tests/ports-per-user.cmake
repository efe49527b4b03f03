# One ports table per user, kept as the user edited it.
q60_add_gtest(ComPortsPerUserTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/ComPortsPerUserTest.cpp LIBS q60base q60testsupport)
