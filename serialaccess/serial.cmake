# The analyzer's service port, the read-out and the serial device objects.
target_sources(q60access PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/UnitKeloQ60ComCl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitKeloQ60ComDev.cpp)
