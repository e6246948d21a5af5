// The renderer: what it takes to bring a terminal from what it shows to the
// 80x25 screen memory and cursor.
//
// Pure: frame() appends the bytes of one frame to a string and does no I/O.
// The bytes are meant for an ECMA-48/xterm terminal of at least 80x25 whose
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
// past column 80 and never relies on where the cursor stands after column 80
// was written (a pending wrap on an 80-column terminal, column 81 on a wider
// one), so the screen never scrolls.
//
// The first frame, and the first after invalidate(), resets the colours,
// clears the terminal and draws every cell.  A visible cursor is an underline
// (DECSCUSR 4) made visible with DECTCEM; a hidden one is hidden with DECTCEM.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "console/terminal.h"

class Renderer {
public:
    // Appends the bytes that make the terminal show `video` (4000 bytes) and
    // `cursor`.  Nothing when the terminal shows them already.
    void frame(const std::uint8_t* video, const CursorState& cursor, std::string& out);

    // Forgets what the terminal shows: the next frame clears and draws all.
    void invalidate();

    // Appends the bytes that hand the terminal back with the last frame still
    // in view: colours reset, the cursor shown in the terminal's own shape,
    // and the cursor at the start of the line below the screen.  Invalidates.
    void leave(std::string& out);

    // DECSCUSR was ever sent: the terminal's own cursor shape is to be given
    // back at the end, whatever is on view then.
    bool shaped() const { return shaped_; }

private:
    void move_to(int row, int col, const std::uint8_t* video, std::string& out);
    void set_attr(std::uint8_t attr, std::string& out);

    std::array<std::uint8_t, 4000> front_{};
    bool drawn_ = false;     // front_ holds what the terminal shows
    int row_ = 0;            // the terminal's cursor row, 1-25; 0: not known
    int col_ = 0;            // its column, 1-80; 81: after column 80 was written
    int attr_ = -1;          // the terminal's colours as an attribute; -1: its defaults
    int visible_ = -1;       // DECTCEM as last sent: 0, 1, or -1 when not known
    bool underline_ = false; // DECSCUSR 4 sent since the last invalidate()
    bool shaped_ = false;    // DECSCUSR ever sent: leave() gives the shape back
};
