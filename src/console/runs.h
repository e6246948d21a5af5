// SPDX-License-Identifier: MIT
// The run order: the runs of a painting's acts sent in another order than
// reading order where their moves are shorter so (console/paint.h).
//
// Runs of acts (each starting where the one before left the cursor) in one
// SGR state that touch no cell twice may be sent in any order: only the
// moves between them change.  A pass in reading order leaves, among others,
// columns of runs, one a row, that cost fewer bytes sent down the column
// (BS LF) than row by row (CR LF CUF).  So the runs of such a group of two
// runs or more are sent in this order:
// - nearest first: from where each run leaves the cursor, the nearest of
//   its NEIGHBOURS not sent yet, or where all are, the nearest of the rest;
//   unless reading order's moves are fewer bytes;
// - then, for at most MOST_ROUNDS rounds over the chains of one to
//   LONGEST_CHAIN runs sent one after another while a round shortens the
//   moves: each chain whose taking out saves bytes is moved to the place
//   that saves most, of those right before one of the NEIGHBOURS starts
//   nearest to the chain's end and right after a run (or the cursor before
//   the group) with the chain's start among its NEIGHBOURS nearest.
// Nearest is by the bytes of the shortest move, of equals the one on the
// nearest row (the cursor's, those below it in turn, then those above it in
// turn) and on it the leftmost.  The move after the group's last run is
// not weighed.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "console/moves.h"
#include "console/painting.h"

namespace painter {

constexpr int LONGEST_CHAIN = 4;
constexpr int NEIGHBOURS = 3;
constexpr int MOST_ROUNDS = 4;

class RunOrder {
public:
    // Reorders the runs of `acts`, sent from the cursor at row, col.
    void apply(const EmulationTraits& t, std::vector<Act>& acts, int row, int col);

private:
    // A run: its acts [first, last), where it starts and where it leaves the cursor.
    struct Run {
        int first, last;
        int row, col;
        int erow, ecol;
    };
    // A run's start reached from a cursor: the bytes of the move, and how
    // near its row and column are (lower: nearer) where the bytes are equal.
    struct Reach {
        int cost;
        int rank;
        int run;
        bool before(const Reach& o) const { return cost < o.cost || (cost == o.cost && rank < o.rank); }
    };
    static constexpr int NONE = -1;  // no run: after the last

    bool disjoint(const std::vector<Act>& acts, std::size_t from, std::size_t to);
    // The run of the cursor before the group, as a run the moves come from.
    int origin() const { return static_cast<int>(runs_.size()); }
    int end_row(int a) const { return a == origin() ? row0_ : runs_[idx(a)].erow; }
    int end_col(int a) const { return a == origin() ? col0_ : runs_[idx(a)].ecol; }
    // The move from the end of run a to the start of run b (none after the last).
    int link(int a, int b) const {
        if (b == NONE) return 0;
        const Run& to = runs_[idx(b)];
        return length_(end_row(a), end_col(a), to.row, to.col);
    }
    void mark(int j, bool on);
    bool marked(int j) const {
        const Run& r = runs_[idx(j)];
        return (left_[idx(2 * (r.row - 1) + (r.col - 1) / 64)] >> ((r.col - 1) % 64)) & 1;
    }
    int cheapest(int row, int col, int most, Reach* out) const;
    void find_neighbours();
    void nearest_first();
    void move_chains();

    static int cells(const Act& a) { return a.op == WRITE ? 1 : a.op == EL ? COLS - a.col + 1 : a.n; }

    MoveLengths length_;
    std::vector<Run> runs_;
    int row0_ = 0, col0_ = 0;  // the cursor before the group
    std::vector<int> order_, nearest_;
    std::vector<int> place_, into_;  // per run: its index in order_, the move into it
    // Per run, and last for the cursor before the group: the NEIGHBOURS runs
    // whose starts its end reaches cheapest, as cheapest() gives them (run
    // NONE where there are fewer).  Per run j, the runs (or the cursor) with
    // j among theirs: before_[before_at_[j] .. before_at_[j + 1]).
    std::vector<std::array<Reach, NEIGHBOURS>> after_;
    std::vector<int> before_, before_at_, filled_;
    std::vector<Act> sorted_;
    // Made at the first group to reorder: per cell, the run starting there
    // (where left_ has it); per row, two words of the columns where a run
    // marked starts, and rows_ a bit per row with one; a bit per cell.
    std::vector<int> start_at_;
    std::vector<std::uint64_t> left_, touched_;
    std::uint32_t rows_ = 0;
};


}  // namespace painter
