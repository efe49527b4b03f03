# CAN access: the adapter library binding, the frame rings and the threads.
target_sources(q60access PRIVATE ${CMAKE_CURRENT_LIST_DIR}/UnitKeloCANCl.cpp)
# The adapter library's interface header; the library itself is loaded at run time.
target_include_directories(q60access PUBLIC ${PROJECT_SOURCE_DIR}/canadapter)
