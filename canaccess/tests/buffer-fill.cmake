# The fill level of the CAN frame rings.
q60_add_gtest(CanBufferFillTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/CanBufferFillTest.cpp LIBS q60access)
