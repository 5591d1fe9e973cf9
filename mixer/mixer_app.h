// The mixer from start to end: start-up, the main thread's message loop over the window and the
// control socket, and the shutdown.
#pragma once

#include "mixer/main_window.h"

namespace mixer {

// Runs the mixer on the calling thread, which becomes its main thread, with window as its
// window. Returns the exit code: -1 when control port 40050 cannot be bound (nothing else is
// started; the reason goes to standard error), 0 when the window cannot be created, otherwise 0
// once the window was destroyed and the shutdown is complete: the mixing thread has ended, the game
// server has the shutdown notice and every socket is closed.
int RunMixer(WindowHost& window);

}  // namespace mixer
