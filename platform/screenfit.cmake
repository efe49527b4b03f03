# Top-level windows whose frame stays on the screen.
target_sources(q60platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ScreenFit.cpp)
