# The J1708 client and the KTLP port against a scripted analyzer on a pseudo-terminal.
q60_add_gtest(UnitKeloJ1708ClTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitKeloJ1708ClTest.cpp
  LIBS q60access q60testsupport TIMEOUT 120)
