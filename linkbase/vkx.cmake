# The VKX datagram codec, the receiver state machine and the protocol client.
target_sources(q60base PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/UnitKeloProt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitKeloProtCl.cpp)
