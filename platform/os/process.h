// The process's scheduling priority while the client runs.
#pragma once

namespace platform {

// Asks for the highest priority this user may take (a lower nice value, as far as allowed).
// Getting less than asked is success, as an ordinary desktop user gets no more than normal; false
// only when the priority cannot even be read. Remembers the priority it found, for Restore.
bool RaiseProcessPriority();

// Puts back the priority found by RaiseProcessPriority (nothing when it was not raised).
void RestoreProcessPriority();

}  // namespace platform
