# Settings, switches, language texts and message helpers.
target_sources(q60base PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/UnitNorvIni.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitKeloIni.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitKeloLanguage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitFormKeloLanguageChoice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitFormNorvMessage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitKeloMessages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitFormKeloAnaProcessWin.cpp)
