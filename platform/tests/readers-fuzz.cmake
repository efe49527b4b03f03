# The user's registry file, damaged or hostile, read and written back.
q60_add_fuzz(RegistryFuzz SOURCES ${PROJECT_SOURCE_DIR}/platform/fuzz/foundation/RegistryFuzz.cpp
  LIBS q60platform q60fuzzsupport CORPUS ${PROJECT_SOURCE_DIR}/platform/fuzz/foundation/registry)
# Bytes from another program on a window's message socket.
q60_add_fuzz(WindowMessageFuzz SOURCES ${PROJECT_SOURCE_DIR}/platform/fuzz/foundation/WindowMessageFuzz.cpp
  LIBS q60platform CORPUS ${PROJECT_SOURCE_DIR}/platform/fuzz/foundation/winmessages)
