// What a test may ask of the close signals beyond the programs' interface, on Windows: a console
// event delivered as the system delivers it, through the same handler, for the events Wine cannot
// raise (Ctrl+Break and the console's close need a console window). Only tests link the library
// that offers this header.
#pragma once

namespace platform {

// Runs the console control handler for type (CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT,
// ...) on the calling thread. Returns whether it handled the event; for a close or shutdown it
// returns only once the newest CloseSignals is gone, as Windows' own call does.
bool DeliverConsoleEvent(unsigned long type);

}  // namespace platform
