// What a test may ask of the events beyond the programs' interface: how many threads are blocked
// in a wait on an event. With it a test acts on a thread that is known to be waiting instead of
// sleeping and hoping it is. Only tests link the library that offers this header.
#pragma once

#include "platform/sync/sync.h"

namespace platform {

// The threads blocked in WaitForAnyEvent on event right now: each counts from the moment it
// starts to wait (under the same lock that Set, Pulse and Close take) until one of them releases
// it. -1 for the zero handle or a closed event.
int WaitingThreadCount(Event event);

}  // namespace platform
