# Devices on the simulated CAN bus: the simulator joins the bus's hub socket itself.
target_sources(q60simcore PRIVATE ${CMAKE_CURRENT_LIST_DIR}/SimCanBus.cpp)
target_link_libraries(q60simcore PUBLIC q60text)
