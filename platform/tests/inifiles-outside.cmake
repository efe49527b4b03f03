# Settings files that are pipes, devices, links or cut short, and files in UTF-16.
q60_add_gtest(IniFilesOutsideTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/IniFilesOutsideTest.cpp LIBS q60platform q60testsupport)
