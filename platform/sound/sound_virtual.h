// Virtual sound devices backed by WAV files: what `--capture-wav FILE` and `--playback-wav FILE`
// add to the device lists. The hooks tests drive them with are in sound_testing.h.
//
// A virtual capture device plays its file into the capture buffer in real time from the moment
// the buffer starts, then silence (0x80). A virtual playback device records every byte its
// playback buffer plays, silence included, into its file, as unsigned 8-bit or 16-bit PCM in the
// buffer's format. Both are paced by a clock at the buffer's byte rate: it sleeps until the
// position is due to pass the buffer's next notification position (a quarter second at most when
// none lies closer) and then moves, in whole blocks, exactly the bytes up to there. The position
// so advances in those steps, not smoothly, and stands right after the notified byte when the
// notification arrives.
//
// The playback file is created (empty, valid) when the device is added, rewritten from the start
// when a playback buffer is created on the device, its header kept up to date after each step so
// it can be read while running, and closed complete when that buffer is destroyed.
//
// Devices are enumerated after the real ones, in the order added, so the last added is the last
// enumerated and heads the client's device lists. Call these from the main thread, before any
// device is created.
#pragma once

#include <string>

#include "platform/sound/sound.h"

namespace platform {

// Adds a capture device that plays the WAV file (unsigned 8-bit, 22050 Hz, 2 channels after
// conversion; any PCM width and mono are accepted, other rates are not). The file is read at
// once: a missing or unreadable file, or one in a format that does not convert, returns false
// with error naming the file and the reason.
bool AddVirtualCaptureDevice(const std::string& path, std::string& error);

// Adds a playback device that records into the WAV file. The file is created (or truncated) at
// once as an empty WAV; a path that cannot be written returns false with error.
bool AddVirtualPlaybackDevice(const std::string& path, std::string& error);

}  // namespace platform
