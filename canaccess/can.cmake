# CAN access: the adapter library binding, the frame rings and the threads.
target_sources(q60access PRIVATE ${CMAKE_CURRENT_LIST_DIR}/UnitKeloCANCl.cpp)
# The adapter library's interface header; the library itself is loaded at run time.
target_include_directories(q60access PUBLIC ${PROJECT_SOURCE_DIR}/canadapter)
# The rings and threads are also checked under ThreadSanitizer: configure a build
# folder of its own with -DQ60_TSAN=ON -DQ60_SANITIZE=OFF and run UnitKeloCANClTest.
