# Waiting for a program's end, with and without a process descriptor.
q60_add_gtest(ProcessWaitTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProcessWaitTest.cpp LIBS q60platform TIMEOUT 60)
