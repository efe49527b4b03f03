set(_q60_devicemodel_tests ${CMAKE_CURRENT_LIST_DIR})
q60_add_gtest(UnitFileNamingTest SOURCES ${_q60_devicemodel_tests}/UnitFileNamingTest.cpp LIBS q60base)
q60_add_gtest(UnitKeloClLibTest SOURCES
  ${_q60_devicemodel_tests}/UnitKeloClLibDeviceTest.cpp
  ${_q60_devicemodel_tests}/UnitKeloClLibCycleTabTest.cpp
  ${_q60_devicemodel_tests}/UnitKeloClLibCatalogueTest.cpp
  ${_q60_devicemodel_tests}/UnitKeloClLibRegistryTest.cpp
  LIBS q60base q60testsupport)
