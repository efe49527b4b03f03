# run.sh's copy of the files the simulated equipment ships into the demo's data folder.
q60_add_gtest(RunShDemoFilesTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/RunShDemoFilesTest.cpp LIBS q60testsupport)
target_compile_definitions(RunShDemoFilesTest PRIVATE Q60_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
