# Tests of the function-area windows: the model, arrangement and grading tables
# without a screen; the window offscreen; measuring against the simulator.
q60_add_gtest(FAWinModelTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/FAWinModelTest.cpp LIBS q60desk)
q60_add_gtest(FAWinTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/FAWinTest.cpp LIBS q60desk q60testsupport)
if(EXISTS ${PROJECT_SOURCE_DIR}/sim/CMakeLists.txt)
  # Not under ThreadSanitizer yet: its paints go through Qt's pooled image threads, and
  # its event threads post into Qt's event list, both behind locks of an uninstrumented
  # Qt that ThreadSanitizer cannot see. Qt's own frames there carry no names, so only a
  # suppression of all of Qt would hide them, which would hide the races of our code
  # run from Qt's event loop as well.
  q60_add_gtest(FAWinSimTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/FAWinSimTest.cpp
    LIBS q60desk q60simclient q60testsupport z TIMEOUT 300)
  target_include_directories(FAWinSimTest PRIVATE ${PROJECT_SOURCE_DIR}/analyzer/tests)
  target_compile_definitions(FAWinSimTest PRIVATE CAN_LIBRARY_FOLDER="${Q60_BIN_DIR}/")
  add_dependencies(FAWinSimTest canusb q60canhub q60sim)
  # Q60Desk's run stopped by a termination signal, each case in a process of its own.
  q60_add_gtest(DeskSignalTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/DeskSignalTest.cpp
    LIBS q60desk q60simclient q60testsupport z TIMEOUT 300)
  target_include_directories(DeskSignalTest PRIVATE ${PROJECT_SOURCE_DIR}/analyzer/tests)
  target_compile_definitions(DeskSignalTest PRIVATE CAN_LIBRARY_FOLDER="${Q60_BIN_DIR}/")
  add_dependencies(DeskSignalTest canusb q60canhub q60sim)
endif()
