add_library(kestrune_ui STATIC ${CMAKE_CURRENT_LIST_DIR}/ui_headless.cpp)
