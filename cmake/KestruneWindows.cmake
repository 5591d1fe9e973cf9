# What the Windows build adds to the shared one (included from the top CMakeLists.txt when the
# toolchain targets Windows): the trimmed Win32 headers, and every test program run under Wine
# through tests/wine/wine-run, in the private Wine set-up that tests/wine/wine-env-up makes.

# Windows 7 and later: WSAPoll and inet_pton. windows.h without the rarely used headers and
# without its min and max macros, which break std::min and std::max; M_PI as elsewhere.
add_compile_definitions(_WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX _USE_MATH_DEFINES)
# Windows programs carry their menus, dialogs, strings and icons as resources (windres).
enable_language(RC)

# Where the Wine fixture keeps its state: the prefix each test run starts from (made once, kept
# between runs), and the run's own copy of it with the services started for it.
set(KESTRUNE_WINE_TEMPLATE ${CMAKE_BINARY_DIR}/wine-template)
set(KESTRUNE_WINE_STATE ${CMAKE_BINARY_DIR}/wine)
# Every test program, and gtest's own discovery, runs through the wrapper.
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tests/wine/wine-run ${KESTRUNE_WINE_STATE})
