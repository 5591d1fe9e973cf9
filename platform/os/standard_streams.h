// Standard input and output as the programs need them, the same bytes on every system.
#pragma once

namespace platform {

// Standard output for log lines: each line reaches a reader on a pipe as soon as it is written,
// with exactly the bytes written (Windows' text mode would put "\r" before every "\n").
void SetLineOutput();

// Standard input and output carry raw bytes both ways (no line-end changes, and no end of file at
// a byte 26 on Windows), for programs that read and write binary data through them.
void SetBinaryStreams();

}  // namespace platform
