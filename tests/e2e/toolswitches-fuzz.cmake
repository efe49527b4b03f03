# The programs' own switches from any command line.
if(TARGET q60assignunits AND TARGET q60updateunits AND TARGET q60bootunits AND TARGET q60assistant AND
   TARGET q60canaddress)
  q60_add_fuzz(ToolSwitchesFuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/ToolSwitchesFuzz.cpp
    LIBS q60assignunits q60updateunits q60bootunits q60assistant q60canaddress
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/toolswitches)
endif()
