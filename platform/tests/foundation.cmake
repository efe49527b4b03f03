q60_add_gtest(ProcessesTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProcessesTest.cpp LIBS q60platform)
q60_add_gtest(RegistryTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/RegistryTest.cpp LIBS q60platform)
q60_add_gtest(WinMessagesTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/WinMessagesTest.cpp LIBS q60platform q60testsupport)
q60_add_gtest(DialogsTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/DialogsTest.cpp LIBS q60platform q60testsupport)
q60_add_gtest(DialogsNoGuiTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/DialogsNoGuiTest.cpp LIBS q60platform)
if(Q60_BUILD_TESTS)
  # Loaded by name at run time, beside the test program.
  add_library(dyntest MODULE ${CMAKE_CURRENT_LIST_DIR}/DynLibTestLib.cpp)
  set_target_properties(dyntest PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests PREFIX "lib")
endif()
q60_add_gtest(DynLibTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/DynLibTest.cpp LIBS q60platform)
if(TARGET DynLibTest)
  add_dependencies(DynLibTest dyntest)
endif()
q60_add_fuzz(CommandLineFuzz SOURCES ${PROJECT_SOURCE_DIR}/platform/fuzz/foundation/CommandLineFuzz.cpp
  LIBS q60platform CORPUS ${PROJECT_SOURCE_DIR}/platform/fuzz/foundation/cmdline)
q60_add_fuzz(WindowEntryFuzz SOURCES ${PROJECT_SOURCE_DIR}/platform/fuzz/foundation/WindowEntryFuzz.cpp
  LIBS q60platform CORPUS ${PROJECT_SOURCE_DIR}/platform/fuzz/foundation/winentry)
