# The update engine where a fault hides easily: sectors, CRC words, lost answers, 2-wire lines.
if(EXISTS ${PROJECT_SOURCE_DIR}/sim/CMakeLists.txt)
  q60_add_gtest(UnitKeloQ60UpdateLinkTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitKeloQ60UpdateLinkTest.cpp
    LIBS q60access q60simclient q60testsupport z TIMEOUT 300)
  target_include_directories(UnitKeloQ60UpdateLinkTest PRIVATE ${PROJECT_SOURCE_DIR}/analyzer/tests
    ${CMAKE_CURRENT_LIST_DIR})
endif()
