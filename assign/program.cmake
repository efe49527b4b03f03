# KeloAssign: its main window is a library of its own so that the tests drive the
# same code as the program (the update program shares only the query dialog).
add_library(q60assignprogram STATIC ${CMAKE_CURRENT_LIST_DIR}/UnitFormMain.cpp)
target_include_directories(q60assignprogram PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(q60assignprogram PUBLIC q60assignunits q60access Qt6::Widgets)
q60_add_program(KeloAssign DESCRIPTION "KELO sensor assignment"
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/main.cpp
  LIBS q60assignprogram)
