# A put into a full send ring and the send thread that makes room.
q60_add_gtest(CanSendRoomTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/CanSendRoomTest.cpp LIBS q60access TIMEOUT 60 TSAN)
