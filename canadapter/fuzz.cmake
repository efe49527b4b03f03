# Packets into the simulated bus's hub, and "CanAdapter.ini" as the library reads it.
q60_add_fuzz(CanHubFuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/CanHubFuzz.cpp ${CMAKE_CURRENT_LIST_DIR}/CanHubCore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CanBackend.cpp CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/hub_corpus)
q60_add_fuzz(CanAdapterIniFuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/CanAdapterIniFuzz.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CanBackend.cpp ${CMAKE_CURRENT_LIST_DIR}/CanHubCore.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/ini_corpus)
foreach(_t CanHubFuzz_replay CanHubFuzz_fuzzer CanAdapterIniFuzz_replay CanAdapterIniFuzz_fuzzer)
  if(TARGET ${_t})
    target_include_directories(${_t} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
    target_link_libraries(${_t} PRIVATE q60text)
  endif()
endforeach()
