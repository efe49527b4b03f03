add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/vkxj1708test)
