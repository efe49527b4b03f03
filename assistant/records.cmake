# The configuration records with their layout and the ".Q60" file, the IBIS stack,
# the analyzer link and the read-out.
target_sources(q60assistant PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/UnitQ60Configuration.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitQ60ConfigFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitIbisProtocol.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitKeloCommunicator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitConfigReadOut.cpp)
