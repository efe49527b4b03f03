# The IBIS telegram layer, line settings, receiver and protocol client.
target_sources(q60base PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/UnitNorvIBIS.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitKeloIBISCl.cpp)
