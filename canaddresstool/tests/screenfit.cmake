# The main window on a laptop screen (its own screen, set before the application starts).
q60_add_gtest(CanAddressScreenFitTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/ScreenFitTest.cpp
  LIBS q60canaddress q60testsupport TIMEOUT 60)
