q60_add_gtest(SimBootTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/SimBootTest.cpp LIBS q60simcore q60testsupport)
