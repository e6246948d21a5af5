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
// exact for what it weighs, and its breadth is set by a PaintBreadth: the
// renderer's default keeps it within a fraction of a millisecond.  The runs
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

// How wide the search is.
struct PaintBreadth {
    int clear_colours = 1;      // backgrounds tried for a clear, most blanks first; 8: all
    bool try_without_clear = true;
    bool every_blank_state = false;  // a blank may take any state with its background;
                                     // else it keeps the foreground or takes the next glyph's
    int states_per_cell = 4;    // SGR states kept per position in the reading-order pass; 0: all
    int pass_orders = 3;        // orders of the glyph colours tried (three seeds, then single
                                // moves while they shorten it); 0: every order (up to 7 colours)
    bool order_each = false;    // the runs of every painting weighed are reordered before it is
                                // weighed; else only those of the one chosen

    // The widest search: the benchmark's best found.
    static PaintBreadth widest() { return {8, true, true, 0, 0, true}; }
    bool operator==(const PaintBreadth&) const = default;
};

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

// A painting worked out before the run (the first screen's, at build time:
// app/first_paintings.h): what paint() at some breadth (the widest, as
// made) sends a terminal of `profile` that shows nothing known (`larger` as
// PaintedTerminal's) for `video` with the cursor at `cursor` or hidden, and
// what the terminal shows after it.
struct KnownPainting {
    Profile profile;
    bool larger;
    const std::uint8_t* video;  // SCREEN_BYTES
    bool cursor_shown;
    int cursor_x, cursor_y;
    const char* bytes;
    std::size_t length;
    const std::uint8_t* shown;  // SCREEN_BYTES: PaintedTerminal::shown after it
    int row, col, attr;         // PaintedTerminal's cursor and SGR state after it
};
struct KnownPaintings {
    const KnownPainting* begin;
    const KnownPainting* end;
};

// In place of paint(), where `term` shows nothing known and one of `known`
// was worked out for the frame: appends its bytes, brings `term` where that
// painting leaves it and `memory` where paint() would, and returns true.
// Else false, with nothing changed.
bool paint_known(const KnownPaintings& known, const Profile& profile, const std::uint8_t* video,
                 const CursorState* cursor, PaintedTerminal& term, PaintMemory& memory, std::string& out);

// Appends the bytes that make the terminal show `video` and, when `cursor`
// is not null, leave the cursor at its position; updates `term`.  `memory`
// belongs to `term`, the same at every frame painted on it: it changes how
// long the search takes, never the bytes.
void paint(const Profile& profile, const PaintBreadth& breadth, const std::uint8_t* video,
           const CursorState* cursor, PaintedTerminal& term, PaintMemory& memory, std::string& out);
