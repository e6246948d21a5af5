// SPDX-License-Identifier: MIT
// The painting search (console/paint.h): from each start the terminal allows
// (a clear to the background of most blanks, or none where what it shows is
// known), the shortest ways through one pass in reading order and through
// colour passes in a few orders of their colours, weighed with the closing
// move to the cursor and the SGR the next write there needs; the shortest is
// kept, and its runs ordered (console/runs.h).
//
// Rules of the search:
// - a pass goes over the nodes (the cursor on a cell, or after the last
//   column with the next cell in reading order) in order, keeping per node
//   the cheapest entries: one per SGR state and REP possible or not, at most
//   STATES_PER_CELL in the reading-order pass (a colour pass's state is
//   fixed); every way leads to a later node, so each node is gone through
//   once, cheapest first;
// - the ways on from a node: a move to the next cell to paint; writing the
//   cell (in the states a cell to paint may take; writing a cell already
//   right again over a gap a move costs more for; a blank over a cell a later
//   pass paints); REP of the glyph just written; ECH or EL over blanks of one
//   background;
// - nothing is written past the last column, and on an emulation whose wrap
//   is not delayed the screen's last cell is written only with a glyph.
#pragma once

#include <cstdint>
#include <vector>

#include "console/painting.h"
#include "console/runs.h"

namespace painter {

// One way of reaching a node: the cursor at a cell (or after the last
// column) with an SGR state, every cell of the pass before it painted.
struct Entry {
    int cost;
    int prev;           // the entry it continues; -1: the start of the frame
    int next;           // the next entry at the same node
    int node;           // at(cell) or past(cell); -1: an end after an erase
    std::int16_t s;     // SGR state after it
    std::uint8_t op;
    std::uint8_t glyph; // WRITE: the byte written
    std::uint8_t n;     // REP, ECH: the count
    bool can_rep;       // it wrote a glyph REP may repeat
    std::int8_t crow;   // the cursor after it
    std::int8_t ccol;
};

constexpr int NEVER = 1 << 29;

// The painting chosen: an optional clear, then its acts in the order they
// are sent (or the entries they are taken from), and its cost.
//
// A frame with the cursor shown is weighed with the SGR that the next write
// at the cursor needs after it (console/paint.h): of two paintings the one
// whose bytes and that SGR together are fewer, and of those the shorter.
struct Painting {
    std::vector<Act> acts;
    std::vector<Entry> arena;  // its entries, until its acts are taken from them
    int end = -1;              // the entry it ends at
    int row = 0, col = 0;      // the cursor before its acts
    int cost = NEVER;
    int after = 0;  // the SGR from its last state to the next write's
    int clear_bg = -1;
    int clear_s = -1;
    bool beaten_by(int c, int a) const { return c + a < cost + after || (c + a == cost + after && c < cost); }
};

// The search's buffers, kept from frame to frame: outside a pass `head` and
// `count` are -1 and 0 but at the nodes in `used`, `rank` is -1.
struct SearchMemory {
    std::vector<Entry> arena;
    std::vector<Entry> best_arena;  // the chosen painting's, between frames
    std::vector<Act> best_acts;
    std::vector<int> head = std::vector<int>(2 * (CELLS + 1), -1);
    std::vector<int> count = std::vector<int>(2 * (CELLS + 1), 0);
    std::vector<int> used;
    std::vector<int> frontier;
    std::vector<int> states;  // the states a cell may be written in
    std::vector<int> seq;     // the passes' colours in order
    Groups groups;
    std::vector<std::int16_t> rank = std::vector<std::int16_t>(CELLS, -1);
    std::vector<int> starts, ends;
    RunOrder runs;
};

// The painting of `f` on `term`: `blanks_on` counts the frame's blanks per
// background; `changed`, where not null, holds the only cells that can
// differ from what the terminal shows.  Its acts are in the order they are
// sent; give_back() returns its buffers to `m` once it is sent.
Painting choose_painting(const EmulationTraits& t, const Profile& profile, const Frame& f, const int* blanks_on,
                         const std::vector<int>* changed, const PaintedTerminal& term, SearchMemory& m);
void give_back(Painting& painting, SearchMemory& m);

// The last move, to the cursor, along its row by writing the cells in
// between again where they are already right in state s: its length, -1
// where that is not possible.
int write_through_length(const Frame& f, int r, int c, int s);

}  // namespace painter
