// A build without a real sound back end: no real device exists, only virtual ones.
#include "platform/sound_core.h"

namespace platform::detail {

void EnumerateRealDevices(bool, DeviceCallback, void*) {}

SoundResult CreateRealOutputDevice(const DeviceId*, OutputDevice**) {
  return DSERR_NODRIVER;
}

SoundResult CreateRealInputDevice(const DeviceId*, InputDevice**) {
  return DSERR_NODRIVER;
}

}  // namespace platform::detail
