# The user's registry file, damaged or hostile, read and written back.
q60_add_fuzz(RegistryFuzz SOURCES ${PROJECT_SOURCE_DIR}/platform/fuzz/foundation/RegistryFuzz.cpp
  LIBS q60platform CORPUS ${PROJECT_SOURCE_DIR}/platform/fuzz/foundation/registry)
