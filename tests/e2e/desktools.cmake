# The command lines Q60Desk builds, read by the tools' own parsers.
if(TARGET q60desk AND TARGET q60assistant AND TARGET q60bootunits)
  q60_add_gtest(DeskToolPeersTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/DeskToolPeersTest.cpp
    LIBS q60desk q60assistant q60bootunits)
  target_include_directories(DeskToolPeersTest PRIVATE ${PROJECT_SOURCE_DIR}/assistant ${PROJECT_SOURCE_DIR}/firmware/boot)
endif()
