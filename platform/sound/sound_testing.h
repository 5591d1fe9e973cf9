// What tests use to drive the sound devices and to look at what the programs asked of them. No
// program calls these; they live here so the programs' headers carry only what programs use.
#pragma once

#include <cstdint>

#include "platform/sound/sound.h"

namespace platform {

// Removes every virtual device from the device lists. A device or buffer still open keeps
// working until it is destroyed; adding a device for the same file meanwhile is not allowed.
void RemoveVirtualDevices();

// Clock speed of virtual buffers started from now on: 1 is real time, 10 runs ten times as
// fast. Values outside 0.01 to 1000 are clamped.
void SetVirtualClockSpeed(double factor);

// Makes a buffer of a virtual device lose its memory, as another program taking the device
// would: Lock and Play report DSERR_BUFFERLOST until Restore. The buffer keeps running. Returns
// false when the buffer is not a secondary buffer of a virtual device.
bool LoseVirtualBuffer(SoundBuffer* buffer);

// What OutputDevice::SetCooperativeLevel recorded on a device: the level and window of the last
// successful call (0 and null before any) and how many calls succeeded.
struct CooperativeLevelRecord {
  uint32_t level = 0;
  const void* window = nullptr;
  int calls = 0;
};
CooperativeLevelRecord CooperativeLevelOf(const OutputDevice& device);

}  // namespace platform
