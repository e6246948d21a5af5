// The signals of the real terminal: the layer under its loop.
//
// Handlers only record what came and wake the loop through a pipe; the loop
// takes what is pending and acts on it.  The crash handler alone acts in
// the handler, with what was prepared for it when the signals were armed:
// it restores the terminals' settings, writes the bytes that give the screen
// back, and lets the signal take its default action.  What the handlers
// share is the process's, as handlers are: one terminal arms them at a time.
#pragma once

#include <termios.h>

#include <string>
#include <vector>

#include "console/failure.h"

// What came since the last take.
struct SignalsPending {
    int end = 0;            // the first signal that ends the run, or 0
    bool hangup = false;    // the link is gone (SIGPIPE)
    bool stop = false;      // a stop asked for from outside (SIGTSTP)
    bool resumed = false;   // continued after a stop that was not ours
    bool resized = false;   // the terminal's size may have changed
};

// What a crash gives back: each terminal's settings from before (the first
// terminal's waiting input discarded), the file status flags of flags_fd
// (-1: none), and the bytes that give the screen back, written on out_fd.
// At most two terminals and 64 bytes.
struct CrashGiveBack {
    int out_fd = -1;
    std::vector<int> fds;
    std::vector<termios> saved;
    int flags_fd = -1;
    int flags = 0;
    std::string bytes;
};

// Installs the handlers and makes the wake pipe: wake_fd becomes readable
// whenever a signal has been recorded.  The crash handler gives nothing back
// until signals_guard(true).
Failure signals_arm(const CrashGiveBack& crash, int& wake_fd);

// Whether a crash gives the terminal back: on while the terminal is ours.
void signals_guard(bool on);

// Adds what came since the last take to `pending` (an end signal already
// there stays) and empties the wake pipe.
void signals_take(SignalsPending& pending);

// Stops the process as SIGTSTP would have, and returns once it is continued;
// the SIGCONT that continued it is not recorded.
void signals_stop();

// Puts back the handlers from before signals_arm and closes the pipe.
void signals_disarm();
