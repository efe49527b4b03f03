# CAN receiver: the answers of waits, the dispatch of bus frames and the requests.
target_sources(q60access PRIVATE ${CMAKE_CURRENT_LIST_DIR}/UnitKeloCANReceiver.cpp)
