# Sensors in application mode as the CAN address tool talks to them.
target_sources(q60simcore PRIVATE ${CMAKE_CURRENT_LIST_DIR}/SimCanTool.cpp)
