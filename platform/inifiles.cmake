target_sources(q60platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/IniFiles.cpp)
