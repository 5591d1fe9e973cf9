add_library(kestrune_settings STATIC ${CMAKE_CURRENT_LIST_DIR}/settings.cpp)
target_link_libraries(kestrune_settings PUBLIC Qt6::Core)
