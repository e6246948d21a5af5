// SPDX-License-Identifier: MIT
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

#include <cstddef>
#include <string_view>

#include "base/failure.h"

// What came since the last take.
struct SignalsPending {
    int end = 0;            // the first signal that ends the run, or 0
    bool hangup = false;    // the link is gone (SIGPIPE)
    bool stop = false;      // a stop asked for from outside (SIGTSTP)
    bool resumed = false;   // continued after a stop that was not ours
    bool resized = false;   // the terminal's size may have changed
};

// The changes made to the link, each pushed as its undo where it is made,
// and replayed last first by the give-back of a leave, a stop and a crash:
// a terminal's settings as they were, a descriptor's file status flags as
// they were, the input waiting discarded, the bytes that give the screen
// back.  Fixed room and plain data, so that a signal handler can replay it.
class UndoList {
public:
    enum class Kind : unsigned char { SETTINGS, FLAGS, FLUSH, BYTES };
    struct Step {
        Kind kind;
        const char* name;  // what was changed, for the reader of the code and the tests
        int fd;
        termios settings;
        int flags;
        std::size_t length;
        char bytes[96];
    };
    static constexpr std::size_t ROOM = 6;

    // False when there is no room (or the bytes are too long).
    bool push_settings(const char* name, int fd, const termios& before);
    bool push_flags(const char* name, int fd, int before);
    bool push_flush(const char* name, int fd);
    bool push_bytes(const char* name, int fd, std::string_view bytes);
    // The bytes of the step called `name` become `bytes`.
    bool set_bytes(const char* name, std::string_view bytes);
    void clear() { count_ = 0; }

    // Undoes every change, the last made first; the BYTES steps only with
    // `with_bytes` (a leave writes the give-back it computes itself).
    // Async-signal-safe.
    void replay(bool with_bytes) const;

    std::size_t size() const { return count_; }
    const Step& operator[](std::size_t i) const { return steps_[i]; }

private:
    Step* add(Kind kind, const char* name, int fd);
    Step steps_[ROOM]{};
    std::size_t count_ = 0;
};

// Installs the handlers and makes the wake pipe: wake_fd becomes readable
// whenever a signal has been recorded.  A crash gives nothing back until
// signals_guard() is given a list.
Failure signals_arm(int& wake_fd);

// What a crash gives back: a copy of `undo` while the terminal is ours,
// nothing after signals_guard(nullptr).
void signals_guard(const UndoList* undo);

// Adds what came since the last take to `pending` (an end signal already
// there stays) and empties the wake pipe; no system call when nothing came.
void signals_take(SignalsPending& pending);

// Stops the process as SIGTSTP would have, and returns once it is continued;
// the SIGCONT that continued it is not recorded.
void signals_stop();

// Puts back the handlers from before signals_arm and closes the pipe.
void signals_disarm();
