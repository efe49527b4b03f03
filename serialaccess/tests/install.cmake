# Installation mode against the device simulator over a pseudo-terminal.
if(EXISTS ${PROJECT_SOURCE_DIR}/sim/CMakeLists.txt)
  q60_add_gtest(UnitKeloQ60ComInstallTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitKeloQ60ComInstallTest.cpp
    LIBS q60access q60simclient q60testsupport TIMEOUT 120)
endif()
q60_add_fuzz(Q60ComInstallFuzz SOURCES ${PROJECT_SOURCE_DIR}/serialaccess/fuzz/install/InstallFuzz.cpp
  LIBS q60access CORPUS ${PROJECT_SOURCE_DIR}/serialaccess/fuzz/install/corpus)
