# VkxIbisTest, the IBIS test tool.
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/vkxibistest)
