# Events, threads and the capture lock; the sound devices.
kestrune_test(sync_test unit SOURCES platform/sync_test.cpp LIBS kestrune_sync)
kestrune_test(sound_virtual_test unit SOURCES platform/sound_virtual_test.cpp LIBS kestrune_sound)
