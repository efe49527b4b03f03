q60_add_gtest(UnitAutoRunsTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitAutoRunsTest.cpp
  LIBS q60assistant q60testsupport TIMEOUT 120)
q60_add_gtest(WizardAutoRunsTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/WizardAutoRunsTest.cpp
  LIBS q60assistant q60testsupport q60simclient TIMEOUT 240)
if(TARGET WizardAutoRunsTest)
  target_compile_definitions(WizardAutoRunsTest PRIVATE
    Q60_DATASET_FIXTURE="${CMAKE_CURRENT_LIST_DIR}/fixtures/Q60SoftwParams.ini")
endif()
# The program itself started with the switches of the unattended runs, on a demo installation
# of its own for each run that a signal stops.
q60_add_gtest(AssistantBatchProgramTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/AssistantBatchProgramTest.cpp
  LIBS q60assistant q60testsupport q60simclient TIMEOUT 480)
if(TARGET AssistantBatchProgramTest)
  add_dependencies(AssistantBatchProgramTest Q60_Assistant)
  target_compile_definitions(AssistantBatchProgramTest PRIVATE Q60_ASSISTANT_EXE="$<TARGET_FILE:Q60_Assistant>"
    Q60_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()
