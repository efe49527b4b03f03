# The J1708 protocol client and the KTLP update port.
target_sources(q60access PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/UnitKeloJ1708Cl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitKeloQ60KTLPCl.cpp)
