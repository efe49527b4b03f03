# The replies of the telematics module and its analyzer to the module update.
q60_add_fuzz(TelematicsFuzz SOURCES ${PROJECT_SOURCE_DIR}/assistant/fuzz/telematics/TelematicsFuzz.cpp
  LIBS q60assistant q60fuzzsupport INCLUDES ${PROJECT_SOURCE_DIR}/canframework/tests
  CORPUS ${PROJECT_SOURCE_DIR}/assistant/fuzz/telematics/corpus)
