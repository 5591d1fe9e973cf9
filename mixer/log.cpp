/*
 * Log writes to the file SetLogFile chose, or to standard output while none is set; Complain
 * always writes a prefixed line to standard error; both flush after every line.
 */
#include "mixer/log.h"

#include <cstdarg>

namespace mixer {
namespace {

std::FILE* logFile = nullptr;

}  // namespace

void SetLogFile(std::FILE* file) {
  logFile = file;
}

void Log(const char* format, ...) {
  std::FILE* out = logFile != nullptr ? logFile : stdout;
  va_list args;
  va_start(args, format);
  std::vfprintf(out, format, args);
  va_end(args);
  std::fflush(out);
}

void Complain(const char* format, ...) {
  std::fputs("kestrune-mixer: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fflush(stderr);
}

}  // namespace mixer
