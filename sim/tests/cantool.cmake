# The application-mode sensors of the CAN address tool, frame by frame.
q60_add_gtest(SimCanToolTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/SimCanToolTest.cpp LIBS q60simcore q60testsupport)
target_compile_definitions(SimCanToolTest PRIVATE Q60_SIM_DIR="${PROJECT_SOURCE_DIR}/sim")
