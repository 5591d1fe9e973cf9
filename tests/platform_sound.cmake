# Events, threads and the capture lock; the sound devices.
kestrune_test(sync_test unit SOURCES platform/sync_test.cpp LIBS kestrune_sync)
