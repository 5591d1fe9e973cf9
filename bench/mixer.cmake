add_executable(mixer_bench mixer_bench.cpp)
target_link_libraries(mixer_bench PRIVATE kestrune_mixer benchmark::benchmark)
set_target_properties(mixer_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

add_executable(mixer_load mixer_load.cpp)
target_link_libraries(mixer_load PRIVATE kestrune_codec Qt6::Core)
set_target_properties(mixer_load PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
