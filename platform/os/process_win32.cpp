// The process's priority class. Windows gives the real-time class only to a user allowed it and
// silently gives the high class to others: either is success, as a lower nice value than asked
// is on POSIX.
#include <windows.h>

#include "platform/os/process.h"

namespace platform {
namespace {

bool raised = false;
DWORD original = NORMAL_PRIORITY_CLASS;

}  // namespace

bool RaiseProcessPriority() {
  const DWORD current = ::GetPriorityClass(::GetCurrentProcess());
  if (current == 0) return false;
  original = current;
  raised = true;
  ::SetPriorityClass(::GetCurrentProcess(), REALTIME_PRIORITY_CLASS);
  return true;
}

void RestoreProcessPriority() {
  if (!raised) return;
  ::SetPriorityClass(::GetCurrentProcess(), original);
  raised = false;
}

}  // namespace platform
