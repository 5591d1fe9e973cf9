# Chunk notification spacing and CPU use of the sound back ends (a measuring program, not a test).
add_executable(sound_chunks sound_chunks.cpp)
target_link_libraries(sound_chunks PRIVATE kestrune_sound Qt6::Core)
set_target_properties(sound_chunks PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
