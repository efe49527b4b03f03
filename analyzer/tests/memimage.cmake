q60_add_gtest(UnitNorvCRCTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitNorvCRCTest.cpp LIBS q60base)
q60_add_gtest(UnitNorvMemTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitNorvMemTest.cpp LIBS q60base)
q60_add_gtest(UnitNorvMemClTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitNorvMemClTest.cpp LIBS q60base)
q60_add_gtest(UnitKeloQ60NamingTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitKeloQ60NamingTest.cpp LIBS q60base)
q60_add_gtest(UnitKeloQ60MapTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitKeloQ60MapTest.cpp LIBS q60base)
q60_add_gtest(MemImageLogTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/MemImageLogTest.cpp LIBS q60base q60testsupport)
q60_add_fuzz(Q60MapFuzz SOURCES ${PROJECT_SOURCE_DIR}/analyzer/fuzz/Q60MapFuzz.cpp LIBS q60base
  CORPUS ${PROJECT_SOURCE_DIR}/analyzer/fuzz/q60map_corpus)
# The same tests over the table steps alone.
q60_add_gtest(UnitNorvCRCTableTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitNorvCRCTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../UnitNorvCRC.cpp)
if(TARGET UnitNorvCRCTableTest)
  target_include_directories(UnitNorvCRCTableTest PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
  target_compile_definitions(UnitNorvCRCTableTest PRIVATE Q60_CRC_TABLE_ONLY)
endif()
