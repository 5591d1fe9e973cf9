# Events, threads and the capture lock; the sound devices.
kestrune_test(sync_test unit SOURCES platform/sync_test.cpp LIBS kestrune_sync)
kestrune_test(sound_virtual_test unit SOURCES platform/sound_virtual_test.cpp LIBS kestrune_sound)

# The PortAudio back end against a private PulseAudio server with a null sink, which the wrapper
# starts and stops around the test.
if(KESTRUNE_PORTAUDIO)
  add_executable(sound_portaudio_test platform/sound_portaudio_test.cpp)
  target_link_libraries(sound_portaudio_test PRIVATE kestrune_sound GTest::gtest_main)
  set_target_properties(sound_portaudio_test PROPERTIES
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME sound_portaudio_test
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/with-pulse $<TARGET_FILE:sound_portaudio_test>)
  set_tests_properties(sound_portaudio_test PROPERTIES LABELS integration TIMEOUT 300)
  if(KESTRUNE_TSAN)
    set_tests_properties(sound_portaudio_test PROPERTIES ENVIRONMENT
      "TSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/platform/tsan-sound.supp")
  endif()
endif()
