# The Qt faces of both programs: the client's window layer and the mixer's window.
find_package(Qt6 REQUIRED COMPONENTS Widgets Gui)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET GLOBAL x11)

add_library(kestrune_ui_qt STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ui_qt_layer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui_qt_templates.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui_qt_icons.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui_qt_x11.cpp)
target_link_libraries(kestrune_ui_qt PUBLIC Qt6::Widgets Qt6::Gui kestrune_close_signals PRIVATE PkgConfig::X11)

# The mixer's window, behind the mixer's own window seam.
if(EXISTS ${PROJECT_SOURCE_DIR}/mixer/main_window.h)
  add_library(kestrune_mixer_window_qt STATIC ${CMAKE_CURRENT_LIST_DIR}/mixer_window_qt.cpp)
  target_link_libraries(kestrune_mixer_window_qt PUBLIC kestrune_ui_qt kestrune_mixer)
endif()
