# Tests of the function-area windows: the model, arrangement and grading tables
# without a screen; the window offscreen; measuring against the simulator.
q60_add_gtest(FAWinModelTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/FAWinModelTest.cpp LIBS q60desk)
q60_add_gtest(FAWinTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/FAWinTest.cpp LIBS q60desk q60testsupport)
