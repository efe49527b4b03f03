# Tests of the function-area windows: the model, arrangement and grading tables
# without a screen; the window offscreen; measuring against the simulator.
q60_add_gtest(FAWinModelTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/FAWinModelTest.cpp LIBS q60desk)
q60_add_gtest(FAWinTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/FAWinTest.cpp LIBS q60desk q60testsupport)
if(EXISTS ${PROJECT_SOURCE_DIR}/sim/CMakeLists.txt)
  # Not under ThreadSanitizer yet: its paints go through Qt's pooled image threads,
  # which an uninstrumented Qt shows as races.
  q60_add_gtest(FAWinSimTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/FAWinSimTest.cpp
    LIBS q60desk q60simclient q60testsupport z TIMEOUT 300)
  target_include_directories(FAWinSimTest PRIVATE ${PROJECT_SOURCE_DIR}/analyzer/tests)
  target_compile_definitions(FAWinSimTest PRIVATE CAN_LIBRARY_FOLDER="${Q60_BIN_DIR}/")
  add_dependencies(FAWinSimTest canusb q60canhub q60sim)
endif()
