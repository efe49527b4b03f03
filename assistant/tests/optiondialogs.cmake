q60_add_gtest(UnitOptionDialogsTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitOptionDialogsTest.cpp
  LIBS q60assistant q60testsupport TIMEOUT 120)
