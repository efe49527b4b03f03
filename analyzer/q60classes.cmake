# The analyzer's flash image, the configuration image file and the analyzer classes.
target_sources(q60base PRIVATE ${CMAKE_CURRENT_LIST_DIR}/UnitKeloQ60Cl.cpp)
