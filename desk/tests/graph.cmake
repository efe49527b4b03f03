# Tests of the signal graph's units.
q60_add_gtest(KeloQ60WindowsTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/KeloQ60WindowsTest.cpp LIBS q60desk q60testsupport)
q60_add_gtest(KeloSignalSeriesTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/KeloSignalSeriesTest.cpp LIBS q60desk TSAN)
q60_add_gtest(KeloSignalFilesTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/KeloSignalFilesTest.cpp LIBS q60desk q60testsupport TSAN)
q60_add_gtest(KeloFAGraphTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/KeloFAGraphTest.cpp LIBS q60desk q60testsupport)
q60_add_gtest(KeloSigFileScanTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/KeloSigFileScanTest.cpp LIBS q60desk q60testsupport)
q60_add_gtest(KeloOpenSigFileTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/KeloOpenSigFileTest.cpp LIBS q60desk q60testsupport)
