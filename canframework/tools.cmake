# The CAN port, the communication threads and the VKX and CAN protocol stacks.
target_sources(q60canframework PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/UnitCanPort.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitCommunicationThread.cpp)
# The adapter library's interface header; the library itself is loaded at run time.
target_include_directories(q60canframework PUBLIC ${PROJECT_SOURCE_DIR}/canadapter)
target_sources(q60canframework PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/UnitKeloMessages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitKeloProtocol.cpp)
target_sources(q60canframework PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/UnitCanMessages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitCanProtocol.cpp)
target_sources(q60canframework PRIVATE ${CMAKE_CURRENT_LIST_DIR}/UnitCanOverVkx.cpp)
# The readers of outside bytes are guided by coverage when the fuzzers are built.
if(Q60_BUILD_FUZZERS AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_options(q60canframework PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
endif()
