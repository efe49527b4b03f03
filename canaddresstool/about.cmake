# The about box, the hidden unlock gesture and the tool's sounds.
target_sources(q60canaddress PRIVATE ${CMAKE_CURRENT_LIST_DIR}/UnitAboutForm.cpp)
