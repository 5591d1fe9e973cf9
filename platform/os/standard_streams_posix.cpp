#include <cstdio>

#include "platform/os/standard_streams.h"

namespace platform {

void SetLineOutput() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
}

// POSIX streams carry bytes unchanged already.
void SetBinaryStreams() {}

}  // namespace platform
