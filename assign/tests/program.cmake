# KeloAssign's window against the device simulator (end to end).
q60_add_gtest(KeloAssignProgramTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/KeloAssignProgramTest.cpp
  LIBS q60assignprogram q60simclient q60testsupport z TIMEOUT 600)
target_include_directories(KeloAssignProgramTest PRIVATE ${PROJECT_SOURCE_DIR}/analyzer/tests)
# The automatic starts that cannot begin run as the program itself, with nobody to answer a box.
target_compile_definitions(KeloAssignProgramTest PRIVATE Q60_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
add_dependencies(KeloAssignProgramTest KeloAssign q60sim)
