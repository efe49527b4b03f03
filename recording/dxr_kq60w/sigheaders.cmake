# Version-4 and version-5 signal headers, their conversion to recording
# metadata, and the raw signal-file reader and writer.
target_sources(dxr_kq60w PRIVATE ${CMAKE_CURRENT_LIST_DIR}/SignalHeaders.cpp)
if(Q60_BUILD_TESTS)
  q60_add_gtest(SignalHeadersTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/SignalHeadersTest.cpp
    LIBS dxr_kq60w dxr)
  target_include_directories(SignalHeadersTest PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests)
  q60_add_fuzz(RawSignalFileFuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/RawSignalFileFuzz.cpp LIBS dxr_kq60w dxr
    q60fuzzsupport
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/raw_corpus)
endif()
