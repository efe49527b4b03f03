# The common main window of the communication test tools.
target_sources(q60base PRIVATE ${CMAKE_CURRENT_LIST_DIR}/UnitFormKeloComTestWin.cpp)
