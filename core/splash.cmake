# The file-type filters, the splash window and the shared data module of the main program.
target_sources(q60base PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/UnitKeloDialogs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitFormKeloSplashWin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitDataModuleKeloPubComp.cpp)
target_link_libraries(q60base PUBLIC Qt6::PrintSupport)
