add_library(kestrune_sync STATIC sync.cpp)
find_package(Threads REQUIRED)
target_link_libraries(kestrune_sync PUBLIC Threads::Threads)
