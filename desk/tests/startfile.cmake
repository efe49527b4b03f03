# Q60Desk started with a file: what happens before the file is read.
if(EXISTS ${PROJECT_SOURCE_DIR}/sim/CMakeLists.txt)
  q60_add_gtest(DeskStartFileTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/DeskStartFileTest.cpp
    LIBS q60desk q60simclient q60testsupport z TIMEOUT 120)
  target_include_directories(DeskStartFileTest PRIVATE ${PROJECT_SOURCE_DIR}/analyzer/tests)
  target_compile_definitions(DeskStartFileTest PRIVATE CAN_LIBRARY_FOLDER="${Q60_BIN_DIR}/")
  add_dependencies(DeskStartFileTest canusb q60canhub q60sim)
endif()
