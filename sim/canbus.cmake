# Devices on the simulated CAN bus: the simulator joins the bus's hub socket itself.
target_sources(q60simcore PRIVATE ${CMAKE_CURRENT_LIST_DIR}/SimCanBus.cpp)
target_link_libraries(q60simcore PUBLIC q60text)
# An analyzer on that bus carries the embedded-CAN requests of its service port onto it.
target_sources(q60simcore PRIVATE ${CMAKE_CURRENT_LIST_DIR}/SimCanGateway.cpp)
# The bus sensors' EEPROMs kept in the state folder.
target_sources(q60simcore PRIVATE ${CMAKE_CURRENT_LIST_DIR}/SimCanMemory.cpp)
