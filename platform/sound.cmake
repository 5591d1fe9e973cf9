# The sound devices: the virtual (WAV file) back end is always built; the real one goes through
# PortAudio and can be left out (-DKESTRUNE_PORTAUDIO=OFF), leaving only virtual devices.
option(KESTRUNE_PORTAUDIO "Build the PortAudio sound back end" ON)
add_library(kestrune_sound STATIC sound.cpp sound_core.cpp)
target_link_libraries(kestrune_sound PUBLIC kestrune_sync kestrune_wav PkgConfig::SNDFILE)
if(KESTRUNE_PORTAUDIO)
  pkg_check_modules(PORTAUDIO REQUIRED IMPORTED_TARGET portaudio-2.0)
  pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
  target_sources(kestrune_sound PRIVATE sound_portaudio.cpp)
  pkg_get_variable(ALSA_LIBDIR alsa libdir)
  set_source_files_properties(sound_portaudio.cpp PROPERTIES
                              COMPILE_DEFINITIONS "ALSA_PLUGIN_DIR=\"${ALSA_LIBDIR}/alsa-lib\"")
  target_link_libraries(kestrune_sound PRIVATE PkgConfig::PORTAUDIO PkgConfig::ALSA ${CMAKE_DL_LIBS})
else()
  target_sources(kestrune_sound PRIVATE sound_no_real.cpp)
endif()
