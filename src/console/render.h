// The renderer: what it takes to bring a terminal from what it shows to the
// screen memory and cursor.
//
// Pure: frame() appends the bytes of one frame to a string and does no I/O.
// The bytes are meant for an ECMA-48/xterm terminal at least the screen's size whose
// output is not post-processed (raw mode: LF moves one row down in the same
// column), with the screen at its top left; they are UTF-8.
//
// The renderer keeps a copy of what the terminal shows (the front buffer) and
// sends only the cells that differ from it, colour codes only where the
// attribute changes (the shortest SGR from the terminal's current colours),
// and the shortest cursor moves it knows: CUP, CUU/CUD, CUF/CUB, CR, LF, BS,
// or writing the unchanged cells in between again when that is shorter.
// Every character byte is drawn as its code page 437 glyph, so no byte of
// screen memory reaches the terminal as a control code.  It never writes
// past the last column and never relies on where the cursor stands after the
// last column was written (a pending wrap on a terminal just as wide, the
// column after it on a wider one), so the screen never scrolls.
//
// The first frame, and the first after invalidate(), resets the colours,
// clears the terminal and draws every cell.  A visible cursor is an underline
// (DECSCUSR 4) made visible with DECTCEM; a hidden one is hidden with DECTCEM.
#pragma once

#include <cstdint>
#include <string>

#include "console/screen.h"
#include "console/terminal.h"

// The bytes that give a terminal back with what it shows left in view:
// colours reset, the terminal's own cursor shape when `shaped` (DECSCUSR was
// sent), the cursor shown, and the cursor at the start of the line below row
// `last_row` (on a terminal no taller, the view scrolls up a line).  The one
// sequence of every way out, a crash's included.
std::string give_back_bytes(bool shaped, int last_row);

class Renderer {
public:
    // Appends the bytes that make the terminal show `video` (SCREEN_BYTES)
    // and `cursor`.  Nothing when the terminal shows them already.
    void frame(const std::uint8_t* video, const CursorState& cursor, std::string& out);

    // Forgets what the terminal shows: the next frame clears and draws all.
    void invalidate();

    // Appends give_back_bytes(shaped(), last_row): the terminal handed back
    // with what it shows still in view, the cursor on the line below row
    // `last_row` (the screen's last row, or the terminal's while something
    // else than a frame is on view).  Invalidates.
    void leave(std::string& out, int last_row = SCREEN_ROWS);

    // DECSCUSR was ever sent: the terminal's own cursor shape is to be given
    // back at the end, whatever is on view then.
    bool shaped() const { return shaped_; }

private:
    void move_to(int row, int col, const std::uint8_t* video, std::string& out);
    void set_attr(std::uint8_t attr, std::string& out);

    Screen front_{};
    bool drawn_ = false;     // front_ holds what the terminal shows
    int row_ = 0;            // the terminal's cursor row, from 1; 0: not known
    int col_ = 0;            // its column, from 1; SCREEN_COLS + 1: after the last was written
    int attr_ = -1;          // the terminal's colours as an attribute; -1: its defaults
    int visible_ = -1;       // DECTCEM as last sent: 0, 1, or -1 when not known
    bool underline_ = false; // DECSCUSR 4 sent since the last invalidate()
    bool shaped_ = false;    // DECSCUSR ever sent: leave() gives the shape back
};
