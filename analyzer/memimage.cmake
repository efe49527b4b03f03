# CRC-32, segment tables, the memory image, the flash map and the naming helpers.
target_sources(q60base PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/UnitNorvCRC.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitNorvMem.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitNorvMemCl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitKeloQ60Map.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitKeloQ60Naming.cpp)
q60_add_bench(Crc32Bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/Crc32Bench.cpp LIBS q60base z)
q60_add_bench(HexReadBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/HexReadBench.cpp LIBS q60base)
