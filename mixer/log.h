// The mixer's console log: printf-style lines on standard output, the only place the mixer
// reports anything.
#pragma once

#include <cstdio>

namespace mixer {

// Where Log writes; standard output unless a test redirects it. The file is not owned: the
// caller keeps it open while the mixer may log. Call before any thread logs.
void SetLogFile(std::FILE* file);

// Writes one printf-style line and flushes it at once, so a reader on a pipe sees every line as
// it happens. Called from the main thread only.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes "kestrune-mixer: " and one printf-style line to standard error: why the mixer cannot
// go on. Kept off the log, whose lines a reader may parse.
void Complain(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace mixer
