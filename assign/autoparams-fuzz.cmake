# "AutoParams.ini" applied by the analyzer query dialog.
q60_add_fuzz(AutoParamsFuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/autoparams/AutoParamsFuzz.cpp
  LIBS q60assignunits q60fuzzsupport CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/autoparams/corpus)
