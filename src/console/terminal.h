// SPDX-License-Identifier: MIT
// The seam between the text console and whatever shows it.
//
// The console keeps the PC's screen memory and cursor; a Terminal puts them on
// view and delivers keys.  The real one drives a terminal over termios; the
// in-memory one (tests) records frames and plays back scripted keys.
#pragma once

#include <cstdint>
#include <stdexcept>

// Where the text cursor is and whether it shows: column and row on the
// screen, 1-based.
struct CursorState {
    int x = 1;
    int y = 1;
    bool visible = true;
};

// Thrown out of Terminal::key() when the run cannot go on: the terminal went
// away, a signal asked the program to end, or (in tests) the scripted keys ran
// out.  `status` is the exit status the program should end with.
struct TerminalClosed : std::runtime_error {
    int status;
    TerminalClosed(const char* why, int status_) : std::runtime_error(why), status(status_) {}
};

class Terminal {
public:
    virtual ~Terminal() = default;

    // Puts the screen memory (SCREEN_BYTES) and the cursor on view.  Called whenever
    // a key is awaited and once more when the run ends.
    virtual void present(const std::uint8_t* video, const CursorState& cursor) = 0;

    // Blocks until the next PC key code, 0-255.  An extended key comes as 0 on
    // one call and its scan code on the next.  Throws TerminalClosed.
    virtual int key() = 0;

    // Rings the bell (code 7 written to the console).
    virtual void bell() = 0;
};
