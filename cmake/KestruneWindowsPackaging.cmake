# Install rules of the Windows build, for the installer and the zip that scripts/package --windows
# makes from them: the programs side by side in one folder (they need only the system's own DLLs)
# with a read-me, and the installer's script with the version filled in.
set(kestrune_windows_programs kestrune-mixer kestrune-gameserver kestrune-codec)
if(TARGET kestrune-client)
  list(APPEND kestrune_windows_programs kestrune-client)
endif()
install(TARGETS ${kestrune_windows_programs} RUNTIME DESTINATION .)

set(kestrune_generated ${PROJECT_BINARY_DIR}/packaging)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt.in
               ${kestrune_generated}/README.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES ${kestrune_generated}/README.txt DESTINATION .)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/kestrune.nsi.in
               ${kestrune_generated}/kestrune.nsi @ONLY)
