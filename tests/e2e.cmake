kestrune_test(e2e_voice_path_test e2e NET SOURCES e2e/voice_path_test.cpp LIBS kestrune_wav kestrune_voicematch)
target_compile_definitions(e2e_voice_path_test PRIVATE
  KESTRUNE_MIXER="$<TARGET_FILE:kestrune-mixer>"
  KESTRUNE_CLIENT="$<TARGET_FILE:kestrune-client>"
  KESTRUNE_GAMESERVER="$<TARGET_FILE:kestrune-gameserver>")
add_dependencies(e2e_voice_path_test kestrune-mixer kestrune-client kestrune-gameserver)
