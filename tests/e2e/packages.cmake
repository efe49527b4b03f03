# scripts/packages.sh itself, against stand-ins of the package tools.
q60_add_gtest(PackagesScriptTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/PackagesScriptTest.cpp
  LIBS q60testsupport TIMEOUT 120)
target_compile_definitions(PackagesScriptTest PRIVATE Q60_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
