# The J1708 message layer and the J1587 content with the VKX tunnel.
target_sources(q60base PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/UnitNorvJ1708.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitKeloJ1708.cpp)
