# Packets on the simulator's hub socket, and lines on its control channel.
q60_add_fuzz(SimCanBusFuzz SOURCES ${PROJECT_SOURCE_DIR}/sim/fuzz/SimCanBusFuzz.cpp LIBS q60simcore q60fuzzsupport
  CORPUS ${PROJECT_SOURCE_DIR}/sim/fuzz/canbus_corpus)
q60_add_fuzz(SimControlFuzz SOURCES ${PROJECT_SOURCE_DIR}/sim/fuzz/SimControlFuzz.cpp LIBS q60simcore q60fuzzsupport
  CORPUS ${PROJECT_SOURCE_DIR}/sim/fuzz/control_corpus)
