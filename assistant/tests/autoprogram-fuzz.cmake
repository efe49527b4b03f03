# "AutoProgramParams.ini" applied to the quick page and the telematics settings.
q60_add_fuzz(AutoProgramParamsFuzz SOURCES ${PROJECT_SOURCE_DIR}/assistant/fuzz/autoprogram/AutoProgramParamsFuzz.cpp
  LIBS q60assistant q60simcore q60fuzzsupport CORPUS ${PROJECT_SOURCE_DIR}/assistant/fuzz/autoprogram/corpus)
