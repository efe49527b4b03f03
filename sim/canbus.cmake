# Devices on the simulated CAN bus: the simulator joins the bus's hub socket itself.
target_sources(q60simcore PRIVATE ${CMAKE_CURRENT_LIST_DIR}/SimCanBus.cpp)
