// SPDX-License-Identifier: MIT
// What the painter's parts share (console/paint.h): the frame as read, when a
// cell is already right, the cells to paint in colour groups, and a painting
// as the acts it sends.
#pragma once

#include <cstdint>
#include <vector>

#include "console/moves.h"
#include "console/paint.h"
#include "console/sgr.h"

namespace painter {

constexpr std::uint8_t BLANK = 0x20;

// The frame to paint: per cell the byte sent for its glyph (a blank for
// 0x00 in UTF-8; in code page 437 the byte a terminal takes as a glyph), its
// attribute, whether it is a blank; the bytes each glyph byte is sent in; and
// the cursor to end at (row 0: hidden) with the attribute of the cell under
// it, which the next character typed there is likely to be written in.
struct Frame {
    std::uint8_t glyph[CELLS];
    std::uint8_t attr[CELLS];
    bool blank[CELLS];
    int glyph_length[256];
    int crow = 0;
    int ccol = 0;
    int next_attr = -1;
};

// Cell i of `f` written in SGR state `s` (-1: not known) is right: a glyph in
// its attribute, a blank on its background in any colour.  The one rule of
// what needs no painting.
inline bool looks_right(const Frame& f, int i, int s) {
    return s >= 0 && (f.blank[i] ? attr_background(s) == attr_background(f.attr[i]) : s == f.attr[i]);
}

// The terminal shows cell i of `f` right already.
inline bool shows_right(const Frame& f, const PaintedTerminal& term, int i) {
    return term.known && term.shown[idx(2 * i)] == f.glyph[i] && looks_right(f, i, term.shown[idx(2 * i + 1)]);
}

inline void record(PaintedTerminal& term, int i, std::uint8_t glyph, int attr) {
    term.shown[idx(2 * i)] = glyph;
    term.shown[idx(2 * i + 1)] = static_cast<std::uint8_t>(attr);
}

// The state a blank on background b is written in from state s: s where it
// has that background, else s's foreground on b, else grey on b.
constexpr int on_background(int s, int b) {
    return s >= 0 && attr_background(s) == b ? s : s >= 0 ? with_background(s, b) : grey_on(b);
}

// A clear lays its background over the screen alone (ECH), the terminal
// being larger.
inline bool clears_region(const EmulationTraits& t, const PaintedTerminal& term) { return term.larger && t.ech; }

// Cells to paint fall into colour groups: a glyph by its attribute (0-255),
// a blank by its background (BLANK_GROUPS + colour).
constexpr int BLANK_GROUPS = 256;
constexpr int GROUPS = BLANK_GROUPS + 8;

// The cells to paint from one start (a clear or none), in colour groups.
struct Groups {
    std::vector<int> todo;            // in reading order
    std::vector<std::int16_t> group = std::vector<std::int16_t>(CELLS, -1);  // per cell; -1: nothing to paint
    // Per group, of those with cells to paint (blank_groups, glyph_groups):
    // its number of cells (0 for every other group), its first and last
    // cell, where its cells begin in by_group.
    int members[GROUPS] = {};
    int first_at[GROUPS];
    int last_at[GROUPS];
    int start[GROUPS];
    std::vector<int> by_group;        // the cells of each group in order, one group after another
    std::vector<int> blank_groups;    // most cells first
    std::vector<int> glyph_groups;
    std::vector<int> glyph_cells;     // the cells to paint with a glyph
};

// Groups the cells of `f` that `before` does not show yet, of `cells` (in
// reading order) where it is not null, else of all.
void group_cells(const Frame& f, const PaintedTerminal& before, const std::vector<int>* cells, Groups& g);

// What a painting sends besides moves and SGR.
enum Op : std::uint8_t { MOVE, WRITE, REP, ECH, EL };

// A painting as what is sent: each write or erase with the cell it starts
// at, its SGR state and where it leaves the cursor; the moves between them
// are whatever is shortest from one to the next.
struct Act {
    std::uint8_t op;     // WRITE, REP, ECH, EL
    std::uint8_t glyph;  // WRITE: the byte written
    std::uint8_t n;      // REP, ECH: the count
    std::int16_t s;      // the SGR state it is sent in
    std::int8_t row, col;    // where it starts
    std::int8_t erow, ecol;  // the cursor after it
};

}  // namespace painter
