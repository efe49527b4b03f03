# The files the simulated equipment ships for the firmware tools.
q60_add_gtest(DemoFilesTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/DemoFilesTest.cpp LIBS q60base q60simcore q60testsupport z)
target_include_directories(DemoFilesTest PRIVATE ${PROJECT_SOURCE_DIR}/analyzer/tests)
target_compile_definitions(DemoFilesTest PRIVATE Q60_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
