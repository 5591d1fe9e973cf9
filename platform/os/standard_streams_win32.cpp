// The Windows C runtime opens standard streams in text mode, and its line buffering is full
// buffering: binary mode keeps the bytes, and no buffering gives each printf to the reader at once.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/os/standard_streams.h"

namespace platform {

void SetLineOutput() {
  ::_setmode(::_fileno(stdout), _O_BINARY);
  std::setvbuf(stdout, nullptr, _IONBF, 0);
}

void SetBinaryStreams() {
  ::_setmode(::_fileno(stdin), _O_BINARY);
  ::_setmode(::_fileno(stdout), _O_BINARY);
}

}  // namespace platform
