# Signal headers of versions 1 to 5 and the checked calls into the
# signal-file libraries, which every program that records links.
target_sources(q60base PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/UnitKeloSignalHeader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitKeloDxr.cpp)
target_link_libraries(q60base PUBLIC dxr_kq60w dxr_common)
