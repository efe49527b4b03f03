# The sensor update workers, their dispatcher and the PLD batches, against sensors the
# tests play themselves.
q60_add_gtest(UnitUpdateThreadTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitUpdateThreadTest.cpp
  LIBS q60canaddress TIMEOUT 120 TSAN)
