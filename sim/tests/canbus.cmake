# The devices on the simulated CAN bus, frame by frame.
q60_add_gtest(SimCanBusTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/SimCanBusTest.cpp LIBS q60simcore q60testsupport)
target_compile_definitions(SimCanBusTest PRIVATE Q60_SIM_DIR="${PROJECT_SOURCE_DIR}/sim")
