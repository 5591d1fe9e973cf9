#include "platform/os/process.h"

#include <sys/resource.h>

#include <cerrno>

namespace platform {
namespace {

bool raised = false;
int original = 0;

}  // namespace

bool RaiseProcessPriority() {
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, 0);
  if (current == -1 && errno != 0) return false;
  original = current;
  raised = true;
  // From the highest priority down to the current one: the first the system grants is taken.
  for (int nice = -20; nice < current; ++nice) {
    if (::setpriority(PRIO_PROCESS, 0, nice) == 0) break;
  }
  return true;
}

void RestoreProcessPriority() {
  if (!raised) return;
  ::setpriority(PRIO_PROCESS, 0, original);
  raised = false;
}

}  // namespace platform
