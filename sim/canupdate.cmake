# The sensors' PLD and the control commands of the CAN tools' sensor updates.
target_sources(q60simcore PRIVATE ${CMAKE_CURRENT_LIST_DIR}/SimPld.cpp ${CMAKE_CURRENT_LIST_DIR}/SimCanUpdate.cpp)
