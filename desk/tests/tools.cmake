# Starting the tools, the boot-port dialog, KFA files, settings, layouts, commands and the workers' desk.
add_executable(DeskToolStub ${CMAKE_CURRENT_LIST_DIR}/DeskToolStub.cpp)
set_target_properties(DeskToolStub PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
target_link_libraries(DeskToolStub PRIVATE q60platform)
if(EXISTS ${PROJECT_SOURCE_DIR}/sim/CMakeLists.txt)
  q60_add_gtest(DeskToolsTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/DeskToolsTest.cpp
    LIBS q60desk q60simclient q60testsupport Qt6::Test z TIMEOUT 300)
  target_include_directories(DeskToolsTest PRIVATE ${PROJECT_SOURCE_DIR}/analyzer/tests)
  target_compile_definitions(DeskToolsTest PRIVATE CAN_LIBRARY_FOLDER="${Q60_BIN_DIR}/"
    DESK_TOOL_STUB="$<TARGET_FILE:DeskToolStub>" BUILD_DIR="${CMAKE_BINARY_DIR}" Q60_BIN="${Q60_BIN_DIR}/")
  add_dependencies(DeskToolsTest canusb q60canhub q60sim DeskToolStub VkxTest Q60Desk)
endif()
q60_add_gtest(KeloKfaFileTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/KeloKfaFileTest.cpp LIBS q60desk q60testsupport)
if(EXISTS ${PROJECT_SOURCE_DIR}/sim/CMakeLists.txt)
  q60_add_gtest(DeskCommandsTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/DeskCommandsTest.cpp
    LIBS q60desk q60simclient q60testsupport Qt6::Test z TIMEOUT 300)
  target_include_directories(DeskCommandsTest PRIVATE ${PROJECT_SOURCE_DIR}/analyzer/tests)
  target_compile_definitions(DeskCommandsTest PRIVATE CAN_LIBRARY_FOLDER="${Q60_BIN_DIR}/" BUILD_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(DeskCommandsTest canusb q60canhub q60sim)
endif()
