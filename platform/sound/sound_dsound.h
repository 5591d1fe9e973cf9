// Real sound devices through DirectSound (Windows). The library is loaded by name at run time
// and its four entry points looked up in it, so a program runs (with the virtual devices alone)
// on a system whose library is missing or lacks one of them, and can say which.
//
// What the back end adds to the DirectSound objects it wraps, so they keep the contract of
// sound.h:
//   - secondary buffers are always made with position notification and the accurate play
//     cursor, and start filled with the format's silence;
//   - notification positions are given to DirectSound with events of the back end's own, which
//     one thread per buffer passes on to the caller's events in the order they fire (63 distinct
//     events per buffer at most); Stop returns once the stop position's event has been passed on
//     (a second at most);
//   - one Lock at a time per buffer, and a capture buffer's Lock hands out a copy of the range;
//   - the default device (the null identifier) is enumerated after the others.
// A buffer holds its device object, so it outlives the device object's wrapper. The library stays
// loaded until FreeDirectSoundLibrary.
#pragma once

namespace platform {

// Which of the four entry points the loaded library offers.
struct DirectSoundEntryPoints {
  bool enumerate = false;         // DirectSoundEnumerateA
  bool captureEnumerate = false;  // DirectSoundCaptureEnumerateA
  bool create = false;            // DirectSoundCreate
  bool captureCreate = false;     // DirectSoundCaptureCreate
};

// Loads the library (LoadLibraryA, normally "DSOUND.DLL"), looks up the entry points and puts
// its devices in the device lists ahead of the virtual ones. A side whose entry point is missing
// lists (or opens) no real device. False, with nothing changed, when the library cannot be
// loaded; *found (when not null) says which entry points exist. Main thread, before any device is
// enumerated or created; a library loaded before is freed first.
bool UseDirectSoundDevices(const char* library, DirectSoundEntryPoints* found);

// Takes the library's devices out of the lists and frees it. Every device and buffer made from
// it must have been destroyed. Main thread; nothing happens when no library is loaded.
void FreeDirectSoundLibrary();

}  // namespace platform
