# GUI tests: real widgets on a private X display with a tray host, started by tests/with-xvfb
# around each test binary. They never run outside it.
if(NOT TARGET kestrune_ui_qt)
  return()
endif()
find_package(Qt6 REQUIRED COMPONENTS Test)

add_library(kestrune_gui_support STATIC gui/gui_support.cpp gui/x11_windows.cpp)
target_link_libraries(kestrune_gui_support PUBLIC kestrune_ui_qt Qt6::Test GTest::gtest
                      PRIVATE PkgConfig::X11)

# kestrune_gui_test(NAME SOURCES... [LIBS ...] [NET] [NO_TRAY])
# NET: the test binds the programs' fixed ports, so it runs in a network namespace of its own
# (inside the private display's wrapper) or, without namespaces, one such test at a time.
# NO_TRAY: the display has no tray host.
function(kestrune_gui_test name)
  cmake_parse_arguments(T "NET;NO_TRAY" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES} gui/gui_main.cpp)
  target_link_libraries(${name} PRIVATE ${T_LIBS} kestrune_gui_support)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set(netns "")
  if(T_NET)
    set(netns ${KESTRUNE_NETNS})
  endif()
  set(tray "")
  if(T_NO_TRAY)
    set(tray --no-tray)
  endif()
  add_test(NAME ${name}
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/with-xvfb ${tray} ${netns} $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES LABELS gui TIMEOUT 300)
  if(T_NET AND NOT KESTRUNE_NETNS)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK kestrune_ports)
  endif()
  if(KESTRUNE_TSAN)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT
      "TSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/tsan-gui.supp")
  endif()
  if(KESTRUNE_ASAN)
    # Qt, X11 and fontconfig keep caches for the life of the process; only those are waived.
    set_tests_properties(${name} PROPERTIES ENVIRONMENT
      "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan.supp:print_suppressions=0")
  endif()
endfunction()

kestrune_gui_test(ui_qt_test SOURCES gui/ui_qt_test.cpp)
if(TARGET kestrune_mixer_window_qt)
  kestrune_gui_test(mixer_window_test NET SOURCES gui/mixer_window_test.cpp
                    LIBS kestrune_mixer_window_qt)
endif()
if(TARGET kestrune_client_core)
  kestrune_gui_test(client_gui_test NET SOURCES gui/client_gui_test.cpp
                    LIBS kestrune_client_core kestrune_wav)
  kestrune_gui_test(client_no_tray_test NET NO_TRAY SOURCES gui/client_no_tray_test.cpp
                    LIBS kestrune_client_core kestrune_wav)
endif()

# Not a test: saves a screenshot of every window and dialog of both programs for a person to
# look at (see the top of the source for how to run it).
if(TARGET kestrune_client_core AND TARGET kestrune_mixer_window_qt)
  add_executable(kestrune-screenshot-tour gui/screenshot_tour.cpp)
  target_link_libraries(kestrune-screenshot-tour PRIVATE kestrune_client_core kestrune_wav
                        kestrune_mixer_window_qt kestrune_gui_support)
  set_target_properties(kestrune-screenshot-tour PROPERTIES
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
endif()

# Not a test: times the game-window search on a desktop with many windows.
add_executable(kestrune-find-window-cost gui/find_window_cost.cpp)
target_link_libraries(kestrune-find-window-cost PRIVATE kestrune_ui_qt PkgConfig::X11)
set_target_properties(kestrune-find-window-cost PROPERTIES
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
