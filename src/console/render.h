// SPDX-License-Identifier: MIT
// The renderer: what it takes to bring a terminal from what it shows to the
// screen memory and cursor.
//
// Pure: frame() appends the bytes of one frame to a string and does no I/O.
// The bytes are meant for a terminal of the renderer's profile (xterm and
// UTF-8 unless told otherwise), at least the screen's size, whose output is
// not post-processed (raw mode: LF moves one row down in the same column),
// with the screen at its top left.
//
// The renderer keeps what the terminal shows and sends, per frame, the
// shortest bytes its painting search finds (console/paint.h): only the cells
// that differ (a blank only where its background differs), cleared to a
// background first where that is shorter, with cursor moves, erases, colour
// codes and, where the profile allows, REP.  Every character byte is drawn
// as its code page 437 glyph, so no byte of screen memory reaches the
// terminal as a control code.  It never writes past the last column and
// never relies on where the cursor stands after the last column was written,
// so the screen never scrolls.
//
// The first frame, and the first after invalidate(), clears the terminal and
// draws every cell; on an emulation that may wrap at once it turns auto-wrap
// off first (DECAWM), and leave() turns it on again.  A visible cursor is an
// underline (DECSCUSR 4, where the emulation has it) made visible with
// DECTCEM; a hidden one is hidden with DECTCEM.
#pragma once

#include <cstdint>
#include <string>

#include "console/paint.h"
#include "console/profile.h"
#include "console/screen.h"
#include "console/terminal.h"

// The bytes that give a terminal of `profile` back with what it shows left
// in view: colours reset, auto-wrap on again where the profile turned it off,
// the terminal's own cursor shape when `shaped` (DECSCUSR was sent; never on
// an emulation without it), the cursor shown, and the cursor at the start of
// the line below row `last_row` (on a terminal no taller, the view scrolls up
// a line).  The one sequence of every way out, a crash's included.
std::string give_back_bytes(bool shaped, int last_row, const Profile& profile = {});

class Renderer {
public:
    explicit Renderer(const Profile& profile = {}) : profile_(profile) {}

    // Appends the bytes that make the terminal show `video` (SCREEN_BYTES)
    // and `cursor`.  Nothing when the terminal shows them already.
    void frame(const std::uint8_t* video, const CursorState& cursor, std::string& out);

    // Forgets what the terminal shows: the next frame clears and draws all.
    void invalidate();

    // The terminal's size, where known (else it is taken to be the
    // screen's): on a larger one a clear leaves the terminal's own colours
    // outside the screen.
    void terminal_size(int cols, int rows) { larger_ = cols > SCREEN_COLS || rows > SCREEN_ROWS; }

    // Appends give_back_bytes(shaped(), last_row, its profile): the terminal
    // handed back with what it shows still in view, the cursor on the line
    // below row `last_row` (the screen's last row, or the terminal's while
    // something else than a frame is on view).  Invalidates.
    void leave(std::string& out, int last_row = SCREEN_ROWS);

    // DECSCUSR was ever sent: the terminal's own cursor shape is to be given
    // back at the end, whatever is on view then.
    bool shaped() const { return shaped_; }

private:
    Profile profile_;
    PaintedTerminal term_;   // what the terminal shows, its cursor and colours
    PaintMemory memory_;     // the painter's, for term_
    bool larger_ = false;    // the terminal is larger than the screen
    int visible_ = -1;       // DECTCEM as last sent: 0, 1, or -1 when not known
    bool underline_ = false; // DECSCUSR 4 sent since the last invalidate()
    bool shaped_ = false;    // DECSCUSR ever sent: leave() gives the shape back
};
