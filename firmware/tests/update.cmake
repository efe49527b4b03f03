# The update engine end to end against the device simulator.
if(EXISTS ${PROJECT_SOURCE_DIR}/sim/CMakeLists.txt)
  q60_add_gtest(UnitKeloQ60UpdateTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitKeloQ60UpdateTest.cpp
    LIBS q60access q60simclient q60testsupport z TIMEOUT 300)
  target_include_directories(UnitKeloQ60UpdateTest PRIVATE ${PROJECT_SOURCE_DIR}/analyzer/tests
    ${CMAKE_CURRENT_LIST_DIR})
endif()
