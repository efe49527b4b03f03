# The J1708 protocol client and the KTLP update port.
target_sources(q60access PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/UnitKeloJ1708Cl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitKeloQ60KTLPCl.cpp)
q60_add_fuzz(J1708ClientFuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/j1708client/J1708ClientFuzz.cpp
  LIBS q60access CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/j1708client/corpus)
