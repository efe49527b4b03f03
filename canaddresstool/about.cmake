# The about box, the hidden unlock gesture and the tool's sounds.
target_sources(q60canaddress PRIVATE ${CMAKE_CURRENT_LIST_DIR}/UnitAboutForm.cpp)
# The sounds come from the desktop's sound theme (freedesktop sound naming) through libcanberra.
find_package(PkgConfig REQUIRED)
pkg_check_modules(CANBERRA REQUIRED IMPORTED_TARGET libcanberra)
target_link_libraries(q60canaddress PRIVATE PkgConfig::CANBERRA)
