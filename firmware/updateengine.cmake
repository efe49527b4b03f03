# The firmware update engine, shared by the update program and the sensor
# assignment tool; it works through the serial access layer.
target_sources(q60access PRIVATE ${CMAKE_CURRENT_LIST_DIR}/UnitKeloQ60Update.cpp)
