# The IBIS request that switches an analyzer's port to VKX.
target_sources(q60base PRIVATE ${CMAKE_CURRENT_LIST_DIR}/UnitKeloIBIS.cpp)
