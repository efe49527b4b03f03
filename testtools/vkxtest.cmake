# The VkxTest program and its units.
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/vkxtest)
