# Install rules and the two Debian packages.
#
#   kestrune-mixer   the mixer, the game-server stand-in, the codec tool, the systemd unit with its
#                    /etc/default file, their man pages
#   kestrune-client  the client, its desktop entry, hicolor icons and AppStream metainfo, its man
#                    page
#
# `cmake --install BUILD --prefix DIR` installs both into DIR; scripts/package builds the .deb
# files. With the prefix /usr (the packages) the default file goes to /etc, as the GNU layout has
# it; under any other prefix it stays below the prefix, so an install into DIR writes nothing
# outside DIR.
#
# The man pages (help2man over each program's --help) and the icons (kestrune-render-icons, the
# client's own drawing code) are made at build time. Sanitizer builds leave them out: they would
# run the programs under the sanitizers while building, which tells nothing.

include(GNUInstallDirs)

if(KESTRUNE_ASAN OR KESTRUNE_TSAN OR KESTRUNE_FUZZ)
  set(kestrune_data_default OFF)
else()
  set(kestrune_data_default ON)
endif()
option(KESTRUNE_INSTALL_DATA "Make the man pages and icons at build time and install them"
       ${kestrune_data_default})
set(KESTRUNE_PACKAGE_MAINTAINER "Kestrune maintainers <maintainers@kestrune.example>"
    CACHE STRING "Maintainer field of the Debian packages and their changelog")
set(KESTRUNE_SYSTEMD_UNITDIR "lib/systemd/system"
    CACHE PATH "Where the mixer's systemd unit is installed (relative: below the prefix)")

# The desktop entry, the icon and the metainfo file share the client's AppStream id.
set(KESTRUNE_APP_ID org.kestrune.Client)
set(kestrune_packaging ${PROJECT_SOURCE_DIR}/packaging)
set(kestrune_generated ${PROJECT_BINARY_DIR}/packaging)
find_program(KESTRUNE_GZIP gzip REQUIRED)

if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(kestrune_sysconfdir ${CMAKE_INSTALL_FULL_SYSCONFDIR})
else()
  set(kestrune_sysconfdir ${CMAKE_INSTALL_SYSCONFDIR})
endif()
# Where the unit finds the program and its options, for this prefix.
set(KESTRUNE_FULL_BINDIR ${CMAKE_INSTALL_FULL_BINDIR})
set(KESTRUNE_FULL_DEFAULTDIR ${CMAKE_INSTALL_FULL_SYSCONFDIR}/default)

# The release date in the metainfo file, the changelog and the man pages: SOURCE_DATE_EPOCH when
# set, else the last commit's in a git checkout (so the same commit gives the same files), else
# today.
set(kestrune_epoch "$ENV{SOURCE_DATE_EPOCH}")
find_package(Git QUIET)
if(NOT kestrune_epoch AND GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE kestrune_epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET RESULT_VARIABLE kestrune_git_result)
  if(NOT kestrune_git_result EQUAL 0)
    set(kestrune_epoch "")
  endif()
endif()
if(NOT kestrune_epoch)
  string(TIMESTAMP kestrune_epoch "%s" UTC)
endif()
set(kestrune_saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${kestrune_epoch})
string(TIMESTAMP KESTRUNE_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP KESTRUNE_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
if(kestrune_saved_epoch)
  set(ENV{SOURCE_DATE_EPOCH} "${kestrune_saved_epoch}")
else()
  unset(ENV{SOURCE_DATE_EPOCH})
endif()

configure_file(${kestrune_packaging}/kestrune-mixer.service.in
               ${kestrune_generated}/kestrune-mixer.service @ONLY)
configure_file(${kestrune_packaging}/${KESTRUNE_APP_ID}.metainfo.xml.in
               ${kestrune_generated}/${KESTRUNE_APP_ID}.metainfo.xml @ONLY)

# --- programs ---------------------------------------------------------------------------------

install(TARGETS kestrune-mixer kestrune-gameserver kestrune-codec
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT mixer)
install(TARGETS kestrune-client RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT client)

# --- the mixer as a service -------------------------------------------------------------------

install(FILES ${kestrune_generated}/kestrune-mixer.service
        DESTINATION ${KESTRUNE_SYSTEMD_UNITDIR} COMPONENT mixer)
install(FILES ${kestrune_packaging}/kestrune-mixer.default
        DESTINATION ${kestrune_sysconfdir}/default RENAME kestrune-mixer COMPONENT mixer)

# --- the client on the desktop ----------------------------------------------------------------

install(FILES ${kestrune_packaging}/${KESTRUNE_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT client)
install(FILES ${kestrune_generated}/${KESTRUNE_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT client)

set(kestrune_icon_sizes 16 22 24 32 48 64 128 256)
set(kestrune_icons "")
foreach(size ${kestrune_icon_sizes})
  list(APPEND kestrune_icons ${kestrune_generated}/icons/${size}x${size}/apps/${KESTRUNE_APP_ID}.png)
endforeach()

# --- man pages --------------------------------------------------------------------------------

# program, component, the one line help2man puts in the NAME section
set(kestrune_man_pages
    "kestrune-mixer\;mixer\;voice mixer that runs beside a game server"
    "kestrune-gameserver\;mixer\;scriptable stand-in for a game server talking to a voice mixer"
    "kestrune-codec\;mixer\;encode, decode and compare voice streams"
    "kestrune-client\;client\;voice-chat client for the players of a networked game")

set(kestrune_data_outputs "")
if(KESTRUNE_INSTALL_DATA)
  find_program(KESTRUNE_HELP2MAN help2man)
  if(NOT KESTRUNE_HELP2MAN)
    message(STATUS "help2man not found: no man pages (scripts/install-deps installs it)")
  endif()

  add_custom_command(
    OUTPUT ${kestrune_icons}
    COMMAND kestrune-render-icons ${kestrune_generated}/icons ${KESTRUNE_APP_ID}
    DEPENDS kestrune-render-icons
    COMMENT "Drawing the client's icons"
    VERBATIM)
  list(APPEND kestrune_data_outputs ${kestrune_icons})
  foreach(size ${kestrune_icon_sizes})
    install(FILES ${kestrune_generated}/icons/${size}x${size}/apps/${KESTRUNE_APP_ID}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            COMPONENT client)
  endforeach()

  if(KESTRUNE_HELP2MAN)
    foreach(entry ${kestrune_man_pages})
      list(GET entry 0 program)
      list(GET entry 1 component)
      list(GET entry 2 summary)
      set(page ${kestrune_generated}/man/${program}.1)
      set(include_file ${kestrune_packaging}/man/${program}.h2m)
      # help2man's date honours SOURCE_DATE_EPOCH; gzip -n leaves out the time and file name.
      add_custom_command(
        OUTPUT ${page}.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${kestrune_generated}/man
        COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 SOURCE_DATE_EPOCH=${kestrune_epoch}
                ${KESTRUNE_HELP2MAN} --no-info --name=${summary} --include=${include_file}
                --output=${page} $<TARGET_FILE:${program}>
        COMMAND ${KESTRUNE_GZIP} -9nf ${page}
        DEPENDS ${program} ${include_file}
        COMMENT "Writing the man page of ${program}"
        VERBATIM)
      list(APPEND kestrune_data_outputs ${page}.gz)
      install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
    endforeach()
  endif()
  add_custom_target(kestrune-install-data ALL DEPENDS ${kestrune_data_outputs})
endif()

# --- what Debian wants beside every package ---------------------------------------------------

configure_file(${kestrune_packaging}/deb/changelog.in ${kestrune_generated}/deb/changelog @ONLY)
add_custom_command(
  OUTPUT ${kestrune_generated}/deb/changelog.gz
  COMMAND ${KESTRUNE_GZIP} -9nkf ${kestrune_generated}/deb/changelog
  DEPENDS ${kestrune_generated}/deb/changelog
  VERBATIM)
add_custom_target(kestrune-changelog ALL DEPENDS ${kestrune_generated}/deb/changelog.gz)
foreach(package kestrune-mixer kestrune-client)
  if(package STREQUAL "kestrune-mixer")
    set(component mixer)
  else()
    set(component client)
  endif()
  install(FILES ${kestrune_packaging}/deb/copyright ${kestrune_generated}/deb/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()

# --- the .deb files (cpack -G DEB, or scripts/package) ----------------------------------------

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrune)
set(CPACK_PACKAGE_VENDOR "Kestrune")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${KESTRUNE_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/deb)
set(CPACK_COMPONENTS_ALL mixer client)
set(CPACK_DEB_COMPONENT_INSTALL ON)
# The /etc file has an absolute destination, which only a DESTDIR install puts in the package.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE kestrune)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KESTRUNE_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Descriptions: the synopsis, then the text, which CPack indents as the control file wants.
set(CPACK_DEBIAN_MIXER_PACKAGE_NAME kestrune-mixer)
set(CPACK_DEBIAN_MIXER_PACKAGE_SECTION net)
set(CPACK_COMPONENT_MIXER_DESCRIPTION
    "voice mixer for the players of a networked game
The Kestrune mixer runs beside a game server. The game server announces
itself to it and reports players joining, leaving and pressing their talk
key. The mixer takes every player's voice over UDP, combines it and sends
it back to every player's Kestrune client.

The package also holds kestrune-gameserver, a scriptable stand-in for the
game server, and kestrune-codec, which encodes, decodes and compares voice
streams. The systemd unit kestrune-mixer.service runs the mixer headless
as a sandboxed service. It is neither enabled nor started on installation.")
configure_file(${kestrune_packaging}/deb/conffiles.in ${kestrune_generated}/deb/mixer/conffiles
               @ONLY)
foreach(script postinst prerm postrm)
  configure_file(${kestrune_packaging}/deb/kestrune-mixer.${script}
                 ${kestrune_generated}/deb/mixer/${script} COPYONLY)
endforeach()
set(CPACK_DEBIAN_MIXER_PACKAGE_CONTROL_EXTRA
    ${kestrune_generated}/deb/mixer/conffiles ${kestrune_generated}/deb/mixer/postinst
    ${kestrune_generated}/deb/mixer/prerm ${kestrune_generated}/deb/mixer/postrm)

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME kestrune-client)
set(CPACK_DEBIAN_CLIENT_PACKAGE_SECTION sound)
set(CPACK_COMPONENT_CLIENT_DESCRIPTION
    "voice-chat client for the players of a networked game
The Kestrune client runs on each player's machine, in the system tray with
a small status window. It captures the microphone, sends the voice to the
Kestrune mixer while the game server lets the player talk, and plays what the
mixer sends back. It also runs without a display, printing its status.")

include(CPack)
