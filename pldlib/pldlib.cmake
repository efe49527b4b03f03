# libvme2.so in the program folder, as the CAN tool's PLD update copies and loads it.
add_library(vme2 SHARED ${CMAKE_CURRENT_LIST_DIR}/VmeLib.cpp)
target_include_directories(vme2 PUBLIC ${CMAKE_CURRENT_LIST_DIR})
set_target_properties(vme2 PROPERTIES C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden
  LIBRARY_OUTPUT_DIRECTORY ${Q60_BIN_DIR})
# The interface header alone, for the programs that load the library.
add_library(q60vmeapi INTERFACE)
target_include_directories(q60vmeapi INTERFACE ${CMAKE_CURRENT_LIST_DIR})
if(Q60_BUILD_TESTS)
  q60_add_gtest(VmeLibTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/VmeLibTest.cpp
    LIBS q60vmeapi q60platform q60testsupport ${CMAKE_DL_LIBS} TIMEOUT 60 TSAN)
  target_compile_definitions(VmeLibTest PRIVATE VME_LIBRARY="$<TARGET_FILE:vme2>")
  add_dependencies(VmeLibTest vme2)
endif()
q60_add_fuzz(VmeScriptFuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/VmeScriptFuzz.cpp ${CMAKE_CURRENT_LIST_DIR}/VmeLib.cpp
  LIBS q60vmeapi CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus)
