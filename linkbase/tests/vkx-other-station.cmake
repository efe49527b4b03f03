# Datagrams of a device to another station of the bus.
q60_add_gtest(VkxOtherStationTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/VkxOtherStationTest.cpp LIBS q60base q60testsupport)
