// SPDX-License-Identifier: MIT
// Painting: the shortest bytes the renderer knows that bring a terminal from
// what it shows to a new screen memory.
//
// A search over every way of painting the cells that differ, in one of two
// orders: one pass in reading order, the colours changing as the cells ask;
// or colour by colour, one pass per background of blanks and then one per
// attribute of glyphs, each in reading order.  Before either, the screen may
// be cleared (ED 2) to one background colour, after which blanks of that
// colour need nothing.  Within a pass it weighs, cell by cell, every means
// the profile allows: writing the glyph (a blank needs only its background
// right), cursor moves (CUP, CUF, CUB, CR, and where allowed CUU, CUD, LF,
// BS), writing unchanged cells again, ECH and EL over blanks of the current
// background, and REP; a colour pass may also run over cells that a later
// pass paints.  The search is a shortest path over positions × SGR states,
// exact for what it weighs but for the few states it keeps per position and
// the few colour orders it tries, which keep it within a fraction of a
// millisecond.  The runs
// of cells a colour takes may then be sent in another order than reading
// order where their moves are shorter so (nearest first, then chains of
// runs moved to where they save most): a column of runs, one a row, is
// sent down the column (LF BS) rather than row by row.
//
// Where the cursor is shown, the next write is likely a character typed at
// it in the colours of the cell there: a painting is weighed with the SGR
// that write would need after it, so a frame ends in that colour wherever
// that costs no more than it saves.
//
// Rules kept on every terminal: nothing is written past the last column and
// no relative move follows a write of it (on an emulation whose wrap is
// not delayed, only CUP does); on such an emulation the last cell of the
// screen is written only when it holds a glyph (a blank there is erased with
// EL), since writing it scrolls a terminal that wraps at once and ignores
// DECAWM.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "console/profile.h"
#include "console/screen.h"
#include "console/terminal.h"

// What the terminal shows, as the painter knows it.
struct PaintedTerminal {
    Screen shown{};      // per cell: the glyph byte sent and the attribute written
    bool known = false;  // shown holds what the terminal shows
    int row = 0;         // cursor row from 1; 0: not known
    int col = 0;         // column from 1; SCREEN_COLS + 1: after the last was written
    int attr = -1;       // the SGR state as an attribute; -1: not known
    bool larger = false; // the terminal is larger than the screen: a clear
                         // keeps its own colours outside the screen (where
                         // the emulation has ECH)
};

// What the painter keeps from frame to frame for one terminal: the last frame
// it read and its search's buffers, so that the buffers are allocated once
// and a frame reads and weighs only the cells that changed since the one
// before.  Made at the first frame; a copy starts empty.
struct PaintBuffers;  // console/paint.cpp
class PaintMemory {
public:
    PaintMemory();
    ~PaintMemory();
    PaintMemory(const PaintMemory&);
    PaintMemory& operator=(const PaintMemory&);
    PaintMemory(PaintMemory&&) noexcept;
    PaintMemory& operator=(PaintMemory&&) noexcept;
    PaintBuffers& buffers();

private:
    std::unique_ptr<PaintBuffers> buffers_;
};

// Appends the bytes that make the terminal show `video` and, when `cursor`
// is not null, leave the cursor at its position; updates `term`.  `memory`
// belongs to `term`, the same at every frame painted on it: it changes how
// long the search takes, never the bytes.
void paint(const Profile& profile, const std::uint8_t* video, const CursorState* cursor, PaintedTerminal& term,
           PaintMemory& memory, std::string& out);
