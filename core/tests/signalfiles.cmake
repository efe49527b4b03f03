# Signal headers, raw signal files and the signal-file wrapper.
set(_q60_signal_tests ${CMAKE_CURRENT_LIST_DIR})
q60_add_gtest(UnitKeloSignalHeaderTest SOURCES ${_q60_signal_tests}/UnitKeloSignalHeaderTest.cpp LIBS q60base)
q60_add_fuzz(SignalHeaderFuzz SOURCES ${_q60_signal_tests}/fuzz/SignalHeaderFuzz.cpp LIBS q60base
  CORPUS ${_q60_signal_tests}/fuzz/signalheader_corpus)
q60_add_gtest(UnitKeloDxrTest SOURCES ${_q60_signal_tests}/UnitKeloDxrTest.cpp LIBS q60base q60testsupport)
