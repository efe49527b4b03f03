q60_add_gtest(ScreenFitTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/ScreenFitTest.cpp LIBS q60platform)
