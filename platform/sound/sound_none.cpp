// A build without PortAudio: no real device is ever added, only virtual ones exist.
#include "platform/sound/sound_portaudio.h"

namespace platform {

void UsePortAudioDevices() {}

}  // namespace platform
