// Real sound devices through PortAudio (whatever the host runs: ALSA, PulseAudio, PipeWire,
// JACK). A program that wants them links this back end and calls UsePortAudioDevices; without
// it only the virtual devices exist, which is what the tests run on.
#pragma once

namespace platform {

// Puts the PortAudio devices in the device lists, ahead of the virtual ones. Main thread, before
// any device is enumerated or created.
void UsePortAudioDevices();

}  // namespace platform
