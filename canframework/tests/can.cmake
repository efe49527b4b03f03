# Adapter libraries of the CAN port tests: one that records its calls and can fail, and
# one that lacks an entry point.
add_library(canfake SHARED ${CMAKE_CURRENT_LIST_DIR}/CanFakeLib.cpp)
target_include_directories(canfake PRIVATE ${PROJECT_SOURCE_DIR}/canadapter)
set_target_properties(canfake PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests CXX_VISIBILITY_PRESET hidden)
add_library(cannofiforeset SHARED ${CMAKE_CURRENT_LIST_DIR}/CanFakeLib.cpp)
target_include_directories(cannofiforeset PRIVATE ${PROJECT_SOURCE_DIR}/canadapter)
target_compile_definitions(cannofiforeset PRIVATE CAN_FAKE_WITHOUT_RESET_XMT_FIFO)
set_target_properties(cannofiforeset PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests CXX_VISIBILITY_PRESET hidden)

q60_add_gtest(UnitCanPortTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitCanPortTest.cpp
  LIBS q60canframework q60testsupport TIMEOUT 120 TSAN)
target_compile_definitions(UnitCanPortTest PRIVATE
  CAN_LIBRARY_FOLDER="${Q60_BIN_DIR}/"
  CAN_TEST_FOLDER="${CMAKE_BINARY_DIR}/tests/"
  CAN_BUS_PEER="${CMAKE_BINARY_DIR}/tests/CanBusPeer")
add_dependencies(UnitCanPortTest canusb canfake cannofiforeset CanBusPeer)

q60_add_gtest(UnitKeloProtocolTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitKeloProtocolTest.cpp
  LIBS q60canframework q60testsupport q60simclient TIMEOUT 120 TSAN)

q60_add_gtest(UnitCanProtocolTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitCanProtocolTest.cpp
  LIBS q60canframework q60testsupport TIMEOUT 120 TSAN)

q60_add_gtest(UnitCanOverVkxTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitCanOverVkxTest.cpp
  LIBS q60canframework q60testsupport q60simclient TIMEOUT 120 TSAN)

q60_add_fuzz(KeloStackReceiverFuzz SOURCES ${PROJECT_SOURCE_DIR}/canframework/fuzz/vkxreceiver/VkxReceiverFuzz.cpp
  LIBS q60canframework CORPUS ${PROJECT_SOURCE_DIR}/canframework/fuzz/vkxreceiver/corpus)
q60_add_fuzz(CanReplyFuzz SOURCES ${PROJECT_SOURCE_DIR}/canframework/fuzz/canreply/CanReplyFuzz.cpp
  LIBS q60canframework CORPUS ${PROJECT_SOURCE_DIR}/canframework/fuzz/canreply/corpus)

q60_add_gtest(UnitCanSimulatorTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitCanSimulatorTest.cpp
  LIBS q60canframework q60testsupport q60simclient TIMEOUT 120 TSAN)
target_compile_definitions(UnitCanSimulatorTest PRIVATE CAN_LIBRARY_FOLDER="${Q60_BIN_DIR}/")
add_dependencies(UnitCanSimulatorTest canusb q60canhub)
