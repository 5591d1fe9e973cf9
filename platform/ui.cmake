add_library(kestrune_ui STATIC ${CMAKE_CURRENT_LIST_DIR}/ui_headless.cpp)
add_library(kestrune_process STATIC ${CMAKE_CURRENT_LIST_DIR}/process.cpp)
add_library(kestrune_close_signals STATIC ${CMAKE_CURRENT_LIST_DIR}/close_signals.cpp)
target_link_libraries(kestrune_ui PUBLIC kestrune_close_signals)
