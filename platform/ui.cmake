add_library(kestrune_ui STATIC ${CMAKE_CURRENT_LIST_DIR}/ui_headless.cpp)
add_library(kestrune_process STATIC ${CMAKE_CURRENT_LIST_DIR}/process.cpp)
