// SPDX-License-Identifier: MIT
// The painter's sequences and what each costs: cursor moves, counts, SGR and
// the clear (console/paint.h).
//
// Rules: a count sent is 1-99 and a count of 1 is left out.  A move is CUP,
// or a relative move: a CR or not, then its rows (LF, up to three; CUD; CUU),
// then its column (CUF; BS, up to three, or CUB; CHA where the emulation has
// it; after a CR, CUF from the first column).  Only CUP moves between rows
// where the emulation has no vertical moves or the cursor is not known (row
// 0); after the last column was written (PAST) only a CR may start a
// relative move, and only where the wrap is delayed (else the terminal may
// have wrapped already).  Of moves of equal length CUP is sent, then the
// column moved by CUF, CUB or BS, then after a CR, then by CHA.
//
// A move's length is defined once, by its parts (rows_length and
// column_move, against cup_length); move_length, emit_move and the run
// order's tables (MoveLengths) all follow from them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "console/profile.h"
#include "console/screen.h"
#include "console/sgr.h"

namespace painter {

constexpr int COLS = SCREEN_COLS;
constexpr int ROWS = SCREEN_ROWS;
constexpr int CELLS = SCREEN_CELLS;
constexpr int PAST = COLS + 1;  // the column after the last was written

// An index into the painter's per-cell and per-entry buffers.
constexpr std::size_t idx(int i) { return static_cast<std::size_t>(i); }

constexpr int digits(int n) { return n >= 10 ? 2 : 1; }

// CSI n and a final byte.
constexpr int csi_length(int n) { return n == 1 ? 3 : 3 + digits(n); }
void append_csi(std::string& out, int n, char final);

// CUP with the defaults left out where they can be (the row is always sent
// with a column).
constexpr int cup_length(int row, int col) {
    if (row == 1 && col == 1) return 3;
    return col == 1 ? 3 + digits(row) : 4 + digits(row) + digits(col);
}

// A relative move's part that the emulation has no way to send (or the
// cursor is not known): more than any move.
constexpr int NO_MOVE = 100;

// The bytes of a relative move's rows.
constexpr int rows_length(const EmulationTraits& t, int r0, int r1) {
    const int dv = r1 - r0;
    if (r0 == 0 || (dv != 0 && !t.vertical_moves)) return NO_MOVE;
    return dv > 0 ? (dv <= 3 ? dv : csi_length(dv)) : dv < 0 ? csi_length(-dv) : 0;
}

// A relative move's column: how it is sent and its bytes.
enum class Along : std::uint8_t { PLAIN, CR, CHA };  // CUF, CUB or BS; a CR and CUF; CHA
struct ColumnMove {
    int length;
    Along way;
};

constexpr ColumnMove column_move(const EmulationTraits& t, int c0, int c1) {
    ColumnMove best{NO_MOVE, Along::PLAIN};
    const int dh = c1 - c0;
    if (c0 != PAST)
        best.length = dh > 0 ? csi_length(dh) : dh < 0 ? (t.vertical_moves && -dh <= 3 ? -dh : csi_length(-dh)) : 0;
    const int after_cr = 1 + (c1 > 1 ? csi_length(c1 - 1) : 0);
    if ((c0 != PAST || t.wrap_delayed) && after_cr < best.length) best = {after_cr, Along::CR};
    if (c0 != PAST && t.cha && dh != 0 && csi_length(c1) < best.length) best = {csi_length(c1), Along::CHA};
    return best;
}

// The bytes of the shortest move from r0, c0 to r1, c1.
constexpr int move_length(const EmulationTraits& t, int r0, int c0, int r1, int c1) {
    if (r0 == r1 && c0 == c1) return 0;
    return std::min(cup_length(r1, c1), rows_length(t, r0, r1) + column_move(t, c0, c1).length);
}

// Appends that move.
void emit_move(const EmulationTraits& t, int r0, int c0, int r1, int c1, std::string& out);

// SGR as the emulation takes it (console/sgr.h).
inline int sgr_length(const EmulationTraits& t, int from, int to) { return sgr_length(t.sgr, from, to); }
inline void emit_sgr(const EmulationTraits& t, int from, int to, std::string& out) { append_sgr(out, t.sgr, from, to); }

// The clear to `attr`'s background: ED 2, after which the cursor is not
// known (ANSI.SYS homes it).  On a terminal larger than the screen
// (`region`), ED 2 in the terminal's own colours and then ECH over the
// screen's rows only, so what lies outside keeps them; the cursor then ends
// on the last row's first cell.  Returns its length; appends it to `out`
// unless null.
int emit_clear(const EmulationTraits& t, int from, int attr, bool region, std::string* out);

// move_length by table for each combination of the ways an emulation has to
// move, made at compile time from the parts above: the run order's many
// comparisons take none of their branches.
struct MoveTables {
    std::uint8_t cup[ROWS + 1][COLS + 1];
    std::uint8_t rows[2][ROWS + 1][ROWS + 1];  // by vertical_moves
    std::uint8_t cols[8][PAST + 1][COLS + 1];  // by ways_of()
};
extern const MoveTables MOVE_TABLES;

constexpr int ways_of(bool vertical_moves, bool cha, bool wrap_delayed) {
    return (vertical_moves ? 1 : 0) | (cha ? 2 : 0) | (wrap_delayed ? 4 : 0);
}

// move_length(t, ...) of one emulation, by table.
class MoveLengths {
public:
    void use(const EmulationTraits& t) {
        rows_ = MOVE_TABLES.rows[t.vertical_moves ? 1 : 0];
        cols_ = MOVE_TABLES.cols[ways_of(t.vertical_moves, t.cha, t.wrap_delayed)];
    }
    int operator()(int r0, int c0, int r1, int c1) const {
        if (r0 == r1 && c0 == c1) return 0;
        return std::min<int>(MOVE_TABLES.cup[r1][c1], rows_[r0][r1] + cols_[c0][c1]);
    }
    // No move from row r0 to a cell of row r1 is shorter.
    int least_to_row(int r0, int r1) const { return std::min<int>(MOVE_TABLES.cup[r1][1], rows_[r0][r1]); }

private:
    const std::uint8_t (*rows_)[ROWS + 1] = nullptr;
    const std::uint8_t (*cols_)[COLS + 1] = nullptr;
};

}  // namespace painter
