// SPDX-License-Identifier: MIT
#include "console/paint.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <iterator>
#include <numeric>
#include <optional>

#include "console/cp437.h"
#include "console/sgr.h"

namespace {

constexpr int COLS = SCREEN_COLS;
constexpr int ROWS = SCREEN_ROWS;
constexpr int CELLS = SCREEN_CELLS;
constexpr int PAST = COLS + 1;  // the column after the last was written
constexpr int NODES = 2 * (CELLS + 1);
constexpr int NEVER = 1 << 29;
constexpr std::uint8_t BLANK = 0x20;
// Colour passes are tried only for frames of at most this many colours, and
// for a frame of so few colours and at least so many cells to paint they are
// all that is tried: the reading-order pass has not been shorter there.
constexpr std::size_t MOST_PASSES = 24;
constexpr std::size_t LEAST_FOR_PASSES_ONLY = 400;
// Writing unchanged cells again is weighed against a move only over gaps up
// to this long: no move costs more (a CUP to the last cell is 8 bytes).
constexpr int LONGEST_WRITE_THROUGH = 8;
// The reading-order pass keeps this many SGR states per position, the
// cheapest; a colour pass's state is fixed.
constexpr int STATES_PER_CELL = 4;
// Orders of the glyph colours tried for the colour passes: three seeds, then
// single moves while they shorten it.
constexpr int PASS_ORDERS = 3;
// Cells to paint fall into colour groups: a glyph by its attribute (0-255),
// a blank by its background (BLANK_GROUPS + colour).
constexpr int BLANK_GROUPS = 256;
constexpr int GROUPS = BLANK_GROUPS + 8;

// ---------------------------------------------------------------------------
// Sequences and their lengths.  Every count sent is 1-99.

constexpr int digits(int n) { return n >= 10 ? 2 : 1; }
constexpr int csi_length(int n) { return n == 1 ? 3 : 3 + digits(n); }

void append_number(std::string& out, int n) {
    if (n >= 10) out += static_cast<char>('0' + n / 10);
    out += static_cast<char>('0' + n % 10);
}

// CSI n final, n left out when it is 1 (the default).
void append_csi(std::string& out, int n, char final) {
    out += "\x1b[";
    if (n != 1) append_number(out, n);
    out += final;
}

// CUP with the defaults left out where they can be (the row is always sent
// with a column).
constexpr int cup_length(int row, int col) {
    if (row == 1 && col == 1) return 3;
    return col == 1 ? 3 + digits(row) : 4 + digits(row) + digits(col);
}

void append_cup(std::string& out, int row, int col) {
    out += "\x1b[";
    if (row != 1 || col != 1) append_number(out, row);
    if (col != 1) {
        out += ';';
        append_number(out, col);
    }
    out += 'H';
}

// The shortest move: CUP, or relative moves: a CR or not, then the rows
// (LF, CUD, CUU), then the column (CUF, CUB, BS, or CHA where the emulation
// has it and it is shorter than the rest).
struct Move {
    int length = 0;
    bool cup = false;
    bool cr = false;
    bool cha = false;
};

Move shortest_move(const EmulationTraits& t, int r0, int c0, int r1, int c1) {
    if (r0 == r1 && c0 == c1) return {};
    Move best{cup_length(r1, c1), true};
    if (r0 == 0) return best;
    const int dv = r1 - r0;
    if (dv != 0 && !t.vertical_moves) return best;
    const std::pair<bool, bool> ways[] = {{false, false}, {true, false}, {false, true}};  // CR, CHA
    for (const auto& [cr, cha] : ways) {
        // After the last column only CR may start a relative move, and only where
        // the wrap is delayed (else the terminal may have wrapped already).
        if (c0 == PAST && (!cr || !t.wrap_delayed)) continue;
        if (cha && !t.cha) continue;
        int length = cr ? 1 : 0;
        if (dv > 0) length += dv <= 3 ? dv : csi_length(dv);
        if (dv < 0) length += csi_length(-dv);
        const int dh = c1 - (cr ? 1 : c0);
        if (cha && dh != 0) length += csi_length(c1);
        else if (dh > 0) length += csi_length(dh);
        else if (dh < 0) length += t.vertical_moves && -dh <= 3 ? -dh : csi_length(-dh);
        if (length < best.length) best = {length, false, cr, cha && dh != 0};
    }
    return best;
}

// A relative move's part that the emulation has no way to send (or the
// cursor is not known): more than any move.
constexpr int NO_MOVE = 100;

// The bytes of a relative move's part between rows (LF, CUD, CUU) and of
// its part along the row (CUF, CUB, BS, CHA, or a CR and CUF).
constexpr int rows_length(const EmulationTraits& t, int r0, int r1) {
    const int dv = r1 - r0;
    if (r0 == 0 || (dv != 0 && !t.vertical_moves)) return NO_MOVE;
    return dv > 0 ? (dv <= 3 ? dv : csi_length(dv)) : dv < 0 ? csi_length(-dv) : 0;
}

constexpr int cols_length(const EmulationTraits& t, int c0, int c1) {
    int best = NO_MOVE;
    if (c0 != PAST) {
        const int dh = c1 - c0;
        best = dh > 0 ? csi_length(dh) : dh < 0 ? (t.vertical_moves && -dh <= 3 ? -dh : csi_length(-dh)) : 0;
        if (t.cha && dh != 0) best = std::min(best, csi_length(c1));
    }
    if (c0 != PAST || t.wrap_delayed) best = std::min(best, 1 + (c1 > 1 ? csi_length(c1 - 1) : 0));
    return best;
}

// The length of shortest_move(t, r0, c0, r1, c1), worked out without
// choosing the sequence: for the search's many comparisons.
int move_length(const EmulationTraits& t, int r0, int c0, int r1, int c1) {
    if (r0 == r1 && c0 == c1) return 0;
    return std::min(cup_length(r1, c1), rows_length(t, r0, r1) + cols_length(t, c0, c1));
}

void emit_move(const EmulationTraits& t, int r0, int c0, int r1, int c1, std::string& out) {
    const Move m = shortest_move(t, r0, c0, r1, c1);
    if (m.length == 0) return;
    if (m.cup) {
        append_cup(out, r1, c1);
        return;
    }
    if (m.cr) out += '\r';
    const int dv = r1 - r0;
    if (dv > 0 && dv <= 3) out.append(static_cast<std::size_t>(dv), '\n');
    else if (dv > 0) append_csi(out, dv, 'B');
    else if (dv < 0) append_csi(out, -dv, 'A');
    const int dh = c1 - (m.cr ? 1 : c0);
    if (m.cha) append_csi(out, c1, 'G');
    else if (dh > 0) append_csi(out, dh, 'C');
    else if (dh < 0 && t.vertical_moves && -dh <= 3) out.append(static_cast<std::size_t>(-dh), '\b');
    else if (dh < 0) append_csi(out, -dh, 'D');
}

// SGR as the emulation takes it (console/sgr.h).
int sgr_length(const EmulationTraits& t, int from, int to) { return sgr_length(t.sgr, from, to); }
void emit_sgr(const EmulationTraits& t, int from, int to, std::string& out) { append_sgr(out, t.sgr, from, to); }

// The clear to `attr`'s background: ED 2, after which the cursor is not
// known (ANSI.SYS homes it).  On a terminal larger than the
// screen (`region`), ED 2 in the terminal's own colours and then ECH over the
// screen's rows only, so what lies outside keeps them; the cursor then ends
// on the last row's first cell.  Returns its length; appends it to `out`
// unless null.
int emit_clear(const EmulationTraits& t, int from, int attr, bool region, std::string* out) {
    std::string bytes;
    if (!region) {
        emit_sgr(t, from, attr, bytes);
        bytes += "\x1b[2J";
    } else {
        bytes += "\x1b[0m\x1b[2J";
        emit_sgr(t, -1, attr, bytes);
        for (int row = 1; row <= ROWS; ++row) {
            bytes += row == 1 ? "\x1b[H" : "\n";
            append_csi(bytes, COLS, 'X');
        }
    }
    if (out) *out += bytes;
    return static_cast<int>(bytes.size());
}

// ---------------------------------------------------------------------------
// The search.

enum Op : std::uint8_t { MOVE, WRITE, REP, ECH, EL };

// One way of reaching a node: the cursor at a cell (or after the last column) with
// an SGR state, every cell of the pass before it painted.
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

// The search's buffers, kept from frame to frame: outside a pass `head` and
// `count` are -1 and 0 but at the nodes in `used`.
struct SearchBuffers {
    std::vector<Entry> arena;
    std::vector<Entry> best_arena;  // the chosen painting's, between frames
    std::vector<int> head = std::vector<int>(NODES, -1);
    std::vector<int> count = std::vector<int>(NODES, 0);
    std::vector<int> used;
    std::vector<int> frontier;
    std::vector<int> states;  // the states a cell may be written in
    std::vector<int> seq;     // the passes' colours in order
};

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

int cell_of(int node) { return node >> 1; }
// The node of the cursor on a cell, and of the cursor after the last column was
// written with `cell` the next in reading order (ordered before it, as a
// move leads from it to the cell).
int on_cell(int cell) { return 2 * cell + 1; }
int past_row_end(int cell) { return 2 * cell; }
bool is_past(int node) { return (node & 1) == 0; }
int node_row(int node) { return is_past(node) ? (cell_of(node) - 1) / COLS + 1 : cell_of(node) / COLS + 1; }
int node_col(int node) { return is_past(node) ? PAST : cell_of(node) % COLS + 1; }

// A pass: the cells it must paint, those a later pass paints (and so may be
// overwritten), and its SGR state (or -2: the state follows the cells).
// `rank` holds per cell the number of the pass that paints it (-1: none);
// the reading-order pass is number -2 and paints every cell numbered.
struct Pass {
    const std::int16_t* rank = nullptr;
    int number = -2;
    int first = 0;  // its first and last cell
    int last = 0;
    int fixed = -2;
    bool blanks = false;  // a colour pass of blanks
    const int* cells = nullptr;  // the cells it paints, in order
    const int* cells_end = nullptr;
    bool todo(int i) const { return number == -2 ? rank[i] >= 0 : rank[i] == number; }
    bool later(int i) const { return number != -2 && rank[i] > number; }
};

// The shortest ways through one pass: from the entries it starts from, over
// the nodes in reading order, each keeping its cheapest entries per SGR state
// (STATES_PER_CELL), to the entries after which nothing of
// the pass is left to paint.  Its entries stay in the arena, linked back to
// the start of the frame, for the passes after it and for the replay.
struct PassSearch {
    const EmulationTraits& t;
    const Profile& profile;
    const Frame& f;
    std::vector<Entry>& arena;
    std::vector<int>& head;
    std::vector<int>& count;
    std::vector<int>& used;      // the nodes with entries in this pass
    std::vector<int>& frontier;  // those not yet gone through: a min-heap
    std::vector<int>& states;
    const std::vector<int>* glyph_cells = nullptr;  // cells to paint with a glyph, for states_for
    int last_node = 0;  // the pass's last node

    PassSearch(const EmulationTraits& t_, const Profile& p_, const Frame& f_, SearchBuffers& m)
        : t(t_), profile(p_), f(f_), arena(m.arena), head(m.head), count(m.count), used(m.used),
          frontier(m.frontier), states(m.states) {
        arena.reserve(4 * CELLS);
    }

    bool compatible(int s, int i) const {
        return s >= 0 && (f.blank[i] ? attr_background(s) == attr_background(f.attr[i]) : s == f.attr[i]);
    }

    // Adds a way of reaching `node`, keeping the cheapest per SGR state.
    void offer(int node, Entry e) {
        if (node > last_node) return;  // only ends lie there, and none is needed
        e.node = node;
        int worst = -1;
        for (int k = head[static_cast<std::size_t>(node)]; k >= 0; k = arena[static_cast<std::size_t>(k)].next) {
            Entry& x = arena[static_cast<std::size_t>(k)];
            if (x.s == e.s && x.can_rep == e.can_rep) {
                if (e.cost < x.cost) {
                    const int link = x.next;
                    x = e;
                    x.next = link;
                }
                return;
            }
            if (worst < 0 || x.cost > arena[static_cast<std::size_t>(worst)].cost) worst = k;
        }
        if (count[static_cast<std::size_t>(node)] >= STATES_PER_CELL) {
            if (arena[static_cast<std::size_t>(worst)].cost <= e.cost) return;
            const int link = arena[static_cast<std::size_t>(worst)].next;
            arena[static_cast<std::size_t>(worst)] = e;
            arena[static_cast<std::size_t>(worst)].next = link;
            return;
        }
        Entry x = e;
        x.node = node;
        x.next = head[static_cast<std::size_t>(node)];
        if (x.next < 0) {
            used.push_back(node);
            frontier.push_back(node);
            std::push_heap(frontier.begin(), frontier.end(), std::greater<>());
        }
        head[static_cast<std::size_t>(node)] = static_cast<int>(arena.size());
        ++count[static_cast<std::size_t>(node)];
        arena.push_back(x);
    }

    static Entry make(int cost, int prev, int s, Op op, int crow, int ccol) {
        Entry e{};
        e.cost = cost;
        e.prev = prev;
        e.next = -1;
        e.node = -1;
        e.s = static_cast<std::int16_t>(s);
        e.op = op;
        e.crow = static_cast<std::int8_t>(crow);
        e.ccol = static_cast<std::int8_t>(ccol);
        return e;
    }

    // The states a to-do cell may be written in, from state s.
    void states_for(int s, int i, std::vector<int>& out) const {
        out.clear();
        if (!f.blank[i]) {
            out.push_back(f.attr[i]);
            return;
        }
        const int b = attr_background(f.attr[i]);
        if (s >= 0 && attr_background(s) == b) {
            out.push_back(s);
            return;
        }
        out.push_back(s >= 0 ? with_background(s, b) : grey_on(b));
        // The attribute of the next glyph to paint.
        const auto at = std::lower_bound(glyph_cells->begin(), glyph_cells->end(), i);
        const int la = at == glyph_cells->end() ? -1 : f.attr[*at];
        if (la >= 0 && attr_background(la) == b && la != out[0]) out.push_back(la);
    }

    // Runs one pass from `starts` (entries whose cursor and state it begins
    // from); appends its ends (entries after which nothing is left to paint).
    void run(const Pass& pass, const std::vector<int>& starts, std::vector<int>& ends) {
        const int first = pass.first;
        const int last_todo = pass.last;
        // Past the node after the last cell only ends are left.
        const int last_node = std::min(NODES - 1, on_cell(last_todo + 1));
        for (const int node : used) {
            head[static_cast<std::size_t>(node)] = -1;
            count[static_cast<std::size_t>(node)] = 0;
        }
        used.clear();
        this->last_node = last_node;
        ends.clear();
        const bool corner_guard = !t.wrap_delayed;
        const bool rep = profile.rep && t.rep;
        auto later = [&](int i) { return pass.later(i); };
        auto erasable = [&](int i, int b) { return (f.blank[i] && attr_background(f.attr[i]) == b) || later(i); };
        // The first cell to paint from cell i on (i no less than the cell of
        // the node gone through); CELLS: none.
        const int* passed = pass.cells;  // the pass's cells before it are behind
        int now = 0;                     // the cell of the node gone through
        auto next_of = [&](int i) {
            while (passed != pass.cells_end && *passed < now) ++passed;
            const int* at = passed;
            while (at != pass.cells_end && *at < i) ++at;
            return at == pass.cells_end ? CELLS : *at;
        };

        // Into the pass: its state set (a colour pass), then a move to its first cell.
        for (const int st : starts) {
            const Entry& from = arena[static_cast<std::size_t>(st)];
            const int s = pass.fixed != -2 ? pass.fixed : from.s;
            const int r1 = first / COLS + 1;
            const int c1 = first % COLS + 1;
            const int cost = from.cost + (s != from.s ? sgr_length(t, from.s, s) : 0) +
                             move_length(t, from.crow, from.ccol, r1, c1);
            offer(on_cell(first), make(cost, st, s, MOVE, r1, c1));
        }

        // The nodes reached, cheapest first within each, in order: every
        // way leads to a later node.
        while (!frontier.empty()) {
            std::pop_heap(frontier.begin(), frontier.end(), std::greater<>());
            const int node = frontier.back();
            frontier.pop_back();
            for (int k = head[static_cast<std::size_t>(node)]; k >= 0; k = arena[static_cast<std::size_t>(k)].next) {
                const Entry e = arena[static_cast<std::size_t>(k)];
                const int p = cell_of(node);
                now = p;
                const bool past = is_past(node);
                const int row = node_row(node);
                const int col = node_col(node);
                const int q = next_of(p);
                if (q == CELLS) {
                    ends.push_back(k);
                    continue;
                }
                // A move to the next cell to paint.
                if (past || q > p) {
                    const int cost = e.cost + move_length(t, row, col, q / COLS + 1, q % COLS + 1);
                    offer(on_cell(q), make(cost, k, e.s, MOVE, q / COLS + 1, q % COLS + 1));
                }
                if (past) continue;
                const int row_end = (p / COLS + 1) * COLS;
                const bool todo = pass.todo(p);
                const int after = p + 1 == row_end ? past_row_end(p + 1) : on_cell(p + 1);
                const int arow = p / COLS + 1;
                const int acol = p % COLS + 2 > COLS ? PAST : p % COLS + 2;
                const bool corner_blank = corner_guard && p == CELLS - 1;

                // Writing the cell.
                if (todo) {
                    if (pass.fixed != -2) states.assign(1, pass.fixed);
                    else states_for(e.s, p, states);
                    if (!(corner_blank && f.blank[p])) {
                        for (const int s : states) {
                            Entry w = make(e.cost + sgr_length(t, e.s, s) +
                                               f.glyph_length[f.glyph[p]],
                                           k, s, WRITE, arow, acol);
                            w.glyph = f.glyph[p];
                            w.can_rep = rep;
                            offer(after, w);
                        }
                    }
                } else if (!rep && (q - p > LONGEST_WRITE_THROUGH || q >= row_end)) {
                    // A move is shorter than writing this many cells again.
                } else if (compatible(e.s, p) && !(corner_blank && f.blank[p])) {
                    Entry w = make(e.cost + f.glyph_length[f.glyph[p]], k, e.s, WRITE, arow, acol);
                    w.glyph = f.glyph[p];
                    w.can_rep = rep;
                    offer(after, w);
                } else if (later(p) && !(corner_guard && p == CELLS - 1)) {
                    Entry w = make(e.cost + 1, k, e.s, WRITE, arow, acol);
                    w.glyph = BLANK;
                    offer(after, w);
                }

                // REP of the glyph just written: over the whole run it may
                // cover, or up to the run's last cell to paint.
                if (e.can_rep && e.op == WRITE) {
                    const std::uint8_t g = e.glyph;
                    int i = p;
                    int last = -1;
                    for (; i < row_end && ((f.glyph[i] == g && compatible(e.s, i)) || later(i)); ++i)
                        if (pass.todo(i)) last = i;
                    // Or where the next cell to paint is straight below (LF).
                    const int below = row_end - COLS + next_of(i) % COLS;
                    const int stops[] = {i, last + 1, below, below + 1, below - 1};
                    for (std::size_t si = 0; si < std::size(stops); ++si) {
                        const int stop = stops[si];
                        const int n = stop - p;
                        if (n < 1 || stop > i || std::find(stops, stops + si, stop) != stops + si) continue;
                        const int end = stop == row_end ? past_row_end(stop) : on_cell(stop);
                        Entry r = make(e.cost + csi_length(n), k, e.s, REP, node_row(end), node_col(end));
                        r.n = static_cast<std::uint8_t>(n);
                        offer(end, r);
                    }
                }

                // ECH or EL over blanks of one background (and cells a later pass paints).
                int b = -1;
                if (pass.blanks) b = attr_background(pass.fixed);
                else if (pass.fixed == -2 && f.blank[p]) b = attr_background(f.attr[p]);
                if (b < 0) continue;
                int last = -1;
                int i = p;
                for (; i < row_end && erasable(i, b); ++i)
                    if (pass.todo(i)) last = i;
                if (last < 0) continue;
                const int s = e.s >= 0 && attr_background(e.s) == b ? e.s : pass.fixed != -2 ? pass.fixed
                              : e.s >= 0                     ? with_background(e.s, b)
                                                             : grey_on(b);
                const int sgr = sgr_length(t, e.s, s);
                auto erase_then_move = [&](Op op, int n, int cost, int beyond) {
                    const int q2 = next_of(beyond);
                    Entry x = make(e.cost + sgr + cost, k, s, op, row, col);
                    x.n = static_cast<std::uint8_t>(n);
                    if (q2 == CELLS) {
                        x.node = -1;
                        x.next = -1;
                        ends.push_back(static_cast<int>(arena.size()));
                        arena.push_back(x);
                        return;
                    }
                    x.cost += move_length(t, row, col, q2 / COLS + 1, q2 % COLS + 1);
                    x.crow = static_cast<std::int8_t>(q2 / COLS + 1);
                    x.ccol = static_cast<std::int8_t>(q2 % COLS + 1);
                    offer(on_cell(q2), x);
                };
                if (t.ech) erase_then_move(ECH, last - p + 1, csi_length(last - p + 1), last + 1);
                if (i == row_end) erase_then_move(EL, 0, 3, row_end);
            }
        }
    }
};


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

// The acts of the entries from the start of the frame (entry 0, where the
// cursor stands before them) to `end`.
void acts_of(const std::vector<Entry>& arena, int end, std::vector<Act>& acts) {
    auto entry = [&](int k) -> const Entry& { return arena[static_cast<std::size_t>(k)]; };
    std::size_t n = 0;
    for (int k = end; k > 0; k = entry(k).prev) n += entry(k).op != MOVE;
    acts.resize(n);
    for (int k = end; k > 0; k = entry(k).prev) {
        const Entry& e = entry(k);
        if (e.op == MOVE) continue;
        const Entry& before = entry(e.prev < 0 ? 0 : e.prev);
        const bool erase = e.op == ECH || e.op == EL;
        acts[--n] = {e.op, e.glyph, e.n, e.s, before.crow, before.ccol, erase ? before.crow : e.crow,
                     erase ? before.ccol : e.ccol};
    }
}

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
constexpr int LONGEST_CHAIN = 4;
constexpr int NEIGHBOURS = 3;
constexpr int MOST_ROUNDS = 4;

// move_length's parts by table, for each combination of the ways an
// emulation has to move, made at compile time: the order's many
// comparisons take no branches of move_length.
struct MoveTables {
    std::uint8_t cup[ROWS + 1][COLS + 1];
    std::uint8_t rows[2][ROWS + 1][ROWS + 1];    // by vertical_moves
    std::uint8_t cols[8][PAST + 1][COLS + 1];    // by ways_of()
};

constexpr int ways_of(bool vertical_moves, bool cha, bool wrap_delayed) {
    return (vertical_moves ? 1 : 0) | (cha ? 2 : 0) | (wrap_delayed ? 4 : 0);
}

constexpr MoveTables make_move_tables() {
    MoveTables m{};
    for (int r1 = 1; r1 <= ROWS; ++r1)
        for (int c1 = 1; c1 <= COLS; ++c1) m.cup[r1][c1] = static_cast<std::uint8_t>(cup_length(r1, c1));
    for (int ways = 0; ways < 8; ++ways) {
        EmulationTraits t{};
        t.vertical_moves = (ways & 1) != 0;
        t.cha = (ways & 2) != 0;
        t.wrap_delayed = (ways & 4) != 0;
        for (int r0 = 0; r0 <= ROWS && ways < 2; ++r0)
            for (int r1 = 1; r1 <= ROWS; ++r1) m.rows[ways][r0][r1] = static_cast<std::uint8_t>(rows_length(t, r0, r1));
        for (int c0 = 0; c0 <= PAST; ++c0)
            for (int c1 = 1; c1 <= COLS; ++c1) m.cols[ways][c0][c1] = static_cast<std::uint8_t>(cols_length(t, c0, c1));
    }
    return m;
}

constexpr MoveTables MOVE_TABLES = make_move_tables();

// move_length(t, ...) of one emulation.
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

// The bits from..to-1 of a word (clipped to 0..64).
constexpr std::uint64_t span(int from, int to) {
    from = std::clamp(from, 0, 64);
    to = std::clamp(to, 0, 64);
    if (from >= to) return 0;
    const std::uint64_t below_to = to == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << to) - 1;
    return below_to & ~((std::uint64_t{1} << from) - 1);
}

// Of a row's two words of columns (bit 0: column 1): the first column from
// `from` on whose bit is set, the last before `to`; 0: none.
int first_col_from(const std::uint64_t* w, int from) {
    const std::uint64_t lo = w[0] & ~span(0, from - 1);
    if (lo != 0) return __builtin_ctzll(lo) + 1;
    const std::uint64_t hi = w[1] & ~span(0, from - 1 - 64);
    return hi != 0 ? 64 + __builtin_ctzll(hi) + 1 : 0;
}

int last_col_before(const std::uint64_t* w, int to) {
    const std::uint64_t hi = w[1] & span(0, to - 1 - 64);
    if (hi != 0) return 64 + (63 - __builtin_clzll(hi)) + 1;
    const std::uint64_t lo = w[0] & span(0, to - 1);
    return lo != 0 ? (63 - __builtin_clzll(lo)) + 1 : 0;
}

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
    int end_row(int a) const { return a == origin() ? row0_ : runs_[static_cast<std::size_t>(a)].erow; }
    int end_col(int a) const { return a == origin() ? col0_ : runs_[static_cast<std::size_t>(a)].ecol; }
    // The move from the end of run a to the start of run b (none after the last).
    int link(int a, int b) const {
        if (b == NONE) return 0;
        const Run& to = runs_[static_cast<std::size_t>(b)];
        return length_(end_row(a), end_col(a), to.row, to.col);
    }
    void mark(int j, bool on);
    bool marked(int j) const {
        const Run& r = runs_[static_cast<std::size_t>(j)];
        return (left_[static_cast<std::size_t>(2 * (r.row - 1) + (r.col - 1) / 64)] >> ((r.col - 1) % 64)) & 1;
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

bool RunOrder::disjoint(const std::vector<Act>& acts, std::size_t from, std::size_t to) {
    bool apart = true;
    for (std::size_t n = from; n < to && apart; ++n) {
        const int first = (acts[n].row - 1) * COLS + acts[n].col - 1;
        for (int i = first; i < first + cells(acts[n]); ++i) {
            std::uint64_t& word = touched_[static_cast<std::size_t>(i / 64)];
            const std::uint64_t bit = std::uint64_t{1} << (i % 64);
            if (word & bit) apart = false;
            word |= bit;
        }
    }
    std::fill(touched_.begin(), touched_.end(), 0);
    return apart;
}

void RunOrder::mark(int j, bool on) {
    const Run& r = runs_[static_cast<std::size_t>(j)];
    std::uint64_t* w = &left_[static_cast<std::size_t>(2 * (r.row - 1))];
    const std::uint64_t bit = std::uint64_t{1} << ((r.col - 1) % 64);
    w[(r.col - 1) / 64] = on ? w[(r.col - 1) / 64] | bit : w[(r.col - 1) / 64] & ~bit;
    const std::uint32_t row_bit = std::uint32_t{1} << (r.row - 1);
    rows_ = (w[0] | w[1]) != 0 ? rows_ | row_bit : rows_ & ~row_bit;
}

// The `most` runs marked whose starts the cursor at row, col reaches
// nearest, in out nearest first; returns how many (fewer where fewer are
// marked).  On a row the cheapest is the start nearest at or after the
// cursor's column, the nearest before it or the row's first: a move along
// a row costs no fewer bytes the farther it goes either way, nor one that
// names its column (CHA, CR CUF, CUP) the farther right that is.
int RunOrder::cheapest(int row, int col, int most, Reach* out) const {
    int found = 0;
    auto keep = [&](const Reach& r) {
        if (found == most && !r.before(out[most - 1])) return;
        int k = found < most ? found++ : most - 1;
        for (; k > 0 && r.before(out[k - 1]); --k) out[k] = out[k - 1];
        out[k] = r;
    };
    auto look = [&](int r, int rank) {
        const std::uint64_t* w = &left_[static_cast<std::size_t>(2 * (r - 1))];
        const int cols[] = {first_col_from(w, 1), last_col_before(w, col), col <= COLS ? first_col_from(w, col) : 0};
        for (std::size_t k = 0; k < std::size(cols); ++k) {
            const int c = cols[k];
            if (c == 0 || std::find(cols, cols + k, c) != cols + k) continue;
            keep({length_(row, col, r, c), rank + c, start_at_[static_cast<std::size_t>((r - 1) * COLS + c - 1)]});
        }
    };
    // Every start on a row is at least its least_to_row away, and ranks
    // after those kept from rows looked at before; below the cursor that
    // grows row by row.
    const int top = std::max(row, 1);
    for (std::uint32_t below = rows_ >> (top - 1) << (top - 1); below != 0; below &= below - 1) {
        const int r = __builtin_ctz(below) + 1;
        if (found == most && length_.least_to_row(row, r) >= out[most - 1].cost) break;
        look(r, (r - top) * PAST);
    }
    for (std::uint32_t above = rows_ & ((std::uint32_t{1} << (top - 1)) - 1); above != 0;) {
        const int r = 31 - __builtin_clz(above);
        above &= ~(std::uint32_t{1} << r);
        if (found == most && length_.least_to_row(row, r + 1) >= out[most - 1].cost) continue;
        look(r + 1, (ROWS + top - r) * PAST);
    }
    return found;
}

void RunOrder::find_neighbours() {
    const int m = static_cast<int>(runs_.size());
    for (int j = 0; j < m; ++j) mark(j, true);
    after_.resize(static_cast<std::size_t>(m) + 1);
    for (int e = 0; e <= m; ++e) {
        if (e < m) mark(e, false);  // not its own
        auto& near = after_[static_cast<std::size_t>(e)];
        const int n = cheapest(end_row(e), end_col(e), NEIGHBOURS, near.data());
        for (int k = n; k < NEIGHBOURS; ++k) near[static_cast<std::size_t>(k)] = {0, 0, NONE};
        if (e < m) mark(e, true);
    }
    before_at_.assign(static_cast<std::size_t>(m) + 1, 0);
    for (const auto& near : after_)
        for (const Reach& j : near)
            if (j.run != NONE) ++before_at_[static_cast<std::size_t>(j.run) + 1];
    std::partial_sum(before_at_.begin(), before_at_.end(), before_at_.begin());
    before_.resize(static_cast<std::size_t>(before_at_.back()));
    filled_.assign(before_at_.begin(), before_at_.end() - 1);
    for (int e = 0; e <= m; ++e)
        for (const Reach& j : after_[static_cast<std::size_t>(e)])
            if (j.run != NONE) before_[static_cast<std::size_t>(filled_[static_cast<std::size_t>(j.run)]++)] = e;
}

void RunOrder::nearest_first() {
    const int m = static_cast<int>(runs_.size());
    const bool listed = m > 2;
    for (int j = 0; j < m; ++j) mark(j, true);
    nearest_.clear();
    int nearest = 0, reading = 0;
    for (int k = 0, a = origin(); k < m; ++k) {
        Reach next{0, 0, NONE};
        if (listed)
            for (const Reach& j : after_[static_cast<std::size_t>(a)])
                if (j.run != NONE && marked(j.run)) {
                    next = j;
                    break;
                }
        if (next.run == NONE) cheapest(end_row(a), end_col(a), 1, &next);
        mark(next.run, false);
        nearest_.push_back(next.run);
        nearest += next.cost;
        reading += link(k == 0 ? origin() : k - 1, k);
        a = next.run;
    }
    if (nearest < reading) order_.swap(nearest_);
}

void RunOrder::move_chains() {
    const int m = static_cast<int>(runs_.size());
    place_.resize(static_cast<std::size_t>(m));
    into_.resize(static_cast<std::size_t>(m));
    // The run at index k of the order: the cursor before the group before
    // the first, none after the last.
    auto at = [&](int k) { return k < 0 ? origin() : k < m ? order_[static_cast<std::size_t>(k)] : NONE; };
    auto into = [&](int b) { return b == NONE ? 0 : into_[static_cast<std::size_t>(b)]; };
    for (int k = 0; k < m; ++k) {
        place_[static_cast<std::size_t>(at(k))] = k;
        into_[static_cast<std::size_t>(at(k))] = link(at(k - 1), at(k));
    }
    bool shorter = true;
    for (int round = 0; shorter && round < MOST_ROUNDS; ++round) {
        shorter = false;
        for (int len = 1; len <= LONGEST_CHAIN; ++len)
            for (int i = 0; i + len <= m; ++i) {
                // The chain x..y at i..i+len-1, between a and b.
                const int a = at(i - 1), x = at(i), y = at(i + len - 1), b = at(i + len);
                const int ab = link(a, b);
                const int saved = into(x) + into(b) - ab;
                if (saved <= 0) continue;
                int gain = 0, to = -1, px = 0, yq = 0;
                // The chain put before index j, with the moves into it and out of it.
                auto weigh = [&](int j, int into_x, int out_y) {
                    const int g = saved - (into_x + out_y - into(at(j)));
                    if (g > gain) gain = g, to = j, px = into_x, yq = out_y;
                };
                for (int k = before_at_[static_cast<std::size_t>(x)]; k < before_at_[static_cast<std::size_t>(x) + 1]; ++k) {
                    const int p = before_[static_cast<std::size_t>(k)];
                    const int j = p == origin() ? 0 : place_[static_cast<std::size_t>(p)] + 1;
                    if (j < i || j > i + len) weigh(j, link(p, x), link(y, at(j)));
                }
                for (const Reach& q : after_[static_cast<std::size_t>(y)]) {
                    if (q.run == NONE) continue;
                    const int j = place_[static_cast<std::size_t>(q.run)];
                    if (j < i || j > i + len) weigh(j, link(at(j - 1), x), q.cost);
                }
                if (to < 0) continue;
                const int q = at(to);
                if (b != NONE) into_[static_cast<std::size_t>(b)] = ab;
                into_[static_cast<std::size_t>(x)] = px;
                if (q != NONE) into_[static_cast<std::size_t>(q)] = yq;
                const auto chain = order_.begin() + i;
                const int lo = std::min(i, to), hi = std::max(i + len, to);
                if (to < i) std::rotate(order_.begin() + to, chain, chain + len);
                else std::rotate(chain, chain + len, order_.begin() + to);
                for (int k = lo; k < hi; ++k) place_[static_cast<std::size_t>(at(k))] = k;
                shorter = true;
            }
    }
}

void RunOrder::apply(const EmulationTraits& t, std::vector<Act>& acts, int row, int col) {
    // Nothing to reorder unless some state has two runs at least.
    bool two = false;
    for (std::size_t k = 1; k < acts.size() && !two; ++k)
        two = acts[k].s == acts[k - 1].s && (acts[k].row != acts[k - 1].erow || acts[k].col != acts[k - 1].ecol);
    if (!two) return;
    if (start_at_.empty()) {
        start_at_.resize(CELLS);
        left_.assign(2 * ROWS, 0);
        touched_.assign((CELLS + 63) / 64, 0);
    }
    length_.use(t);
    sorted_.clear();
    std::size_t from = 0;
    while (from < acts.size()) {
        // The group: acts in the state of acts[from], in runs.
        std::size_t to = from;
        runs_.clear();
        for (; to < acts.size() && acts[to].s == acts[from].s; ++to) {
            const Act& a = acts[to];
            if (to == from || a.row != acts[to - 1].erow || a.col != acts[to - 1].ecol)
                runs_.push_back({static_cast<int>(to), static_cast<int>(to) + 1, a.row, a.col, a.erow, a.ecol});
            else runs_.back().last = static_cast<int>(to) + 1, runs_.back().erow = a.erow, runs_.back().ecol = a.ecol;
        }
        order_.resize(runs_.size());
        std::iota(order_.begin(), order_.end(), 0);
        if (runs_.size() > 1 && disjoint(acts, from, to)) {
            row0_ = row;
            col0_ = col;
            for (std::size_t j = 0; j < runs_.size(); ++j)
                start_at_[static_cast<std::size_t>((runs_[j].row - 1) * COLS + runs_[j].col - 1)] = static_cast<int>(j);
            if (runs_.size() > 2) find_neighbours();
            nearest_first();
            if (runs_.size() > 2) move_chains();
        }
        for (const int r : order_) {
            const Run& run = runs_[static_cast<std::size_t>(r)];
            sorted_.insert(sorted_.end(), acts.begin() + run.first, acts.begin() + run.last);
        }
        row = sorted_.back().erow;
        col = sorted_.back().ecol;
        from = to;
    }
    acts.swap(sorted_);
}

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

bool satisfied(const Frame& f, const PaintedTerminal& term, int i) {
    if (!term.known) return false;
    const std::uint8_t k = term.shown[static_cast<std::size_t>(2 * i)];
    const std::uint8_t a = term.shown[static_cast<std::size_t>(2 * i + 1)];
    if (k != f.glyph[i]) return false;
    return f.blank[i] ? attr_background(a) == attr_background(f.attr[i]) : a == f.attr[i];
}

void record(PaintedTerminal& term, int i, std::uint8_t glyph, int attr) {
    term.shown[static_cast<std::size_t>(2 * i)] = glyph;
    term.shown[static_cast<std::size_t>(2 * i + 1)] = static_cast<std::uint8_t>(attr);
}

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

}  // namespace

// What PaintMemory holds: the frame last read, as it was sent and as read,
// with the cells that changed at that reading; whether the terminal was
// brought to show it (so that only those cells can differ from what it
// shows); and the search's buffers.
struct PaintBuffers {
    Screen video{};
    Frame frame;
    bool read = false;
    bool utf8 = false;
    bool painted = false;
    std::vector<int> changed;  // in reading order
    int blanks_on[8] = {};     // the frame's blanks per background
    SearchBuffers search;
    Groups groups;
    std::vector<std::int16_t> rank = std::vector<std::int16_t>(CELLS, -1);  // -1 but while a start is tried
    std::vector<int> starts, ends;
    RunOrder runs;
    std::vector<Act> best_acts;  // of the painting chosen, between frames
};

PaintMemory::PaintMemory() = default;
PaintMemory::~PaintMemory() = default;
PaintMemory::PaintMemory(const PaintMemory&) : PaintMemory() {}
PaintMemory& PaintMemory::operator=(const PaintMemory& other) {
    if (this != &other) buffers_.reset();
    return *this;
}
PaintBuffers& PaintMemory::buffers() {
    if (!buffers_) buffers_ = std::make_unique<PaintBuffers>();
    return *buffers_;
}
PaintMemory::PaintMemory(PaintMemory&&) noexcept = default;
PaintMemory& PaintMemory::operator=(PaintMemory&&) noexcept = default;

namespace {

// Reads `video` into m.frame, again only where it differs from the frame
// read before (all of it at the first, or when the charset is another):
// m.changed gets the cells read again, m.blanks_on follows.
void read_frame(const Profile& profile, const std::uint8_t* video, const CursorState* cursor, PaintBuffers& m) {
    Frame& f = m.frame;
    const bool utf8 = traits(profile.charset).utf8;
    const bool anew = !m.read || m.utf8 != utf8;
    if (anew) {
        for (int b = 0; b < 256; ++b) {
            const char32_t g = CP437[static_cast<std::size_t>(b)];
            f.glyph_length[b] = !utf8 || g < 0x80 ? 1 : g < 0x800 ? 2 : 3;  // no glyph is past U+FFFF
        }
        std::fill(std::begin(m.blanks_on), std::end(m.blanks_on), 0);
        m.read = true;
        m.utf8 = utf8;
    }
    m.changed.clear();
    // Compared with the frame before a block of bytes at a time, and where
    // a block differs its smaller blocks, down to four cells.
    constexpr int BLOCKS[] = {512, 64, 8};
    constexpr int WORD = 8;
    for (int w = 0; w < SCREEN_BYTES; w += WORD) {
        int same = 0;  // the bytes from w on found the same
        for (const int block : BLOCKS) {
            if (anew || w % block != 0) continue;
            const int n = std::min(block, SCREEN_BYTES - w);
            if (std::memcmp(video + w, m.video.data() + w, static_cast<std::size_t>(n)) == 0) {
                same = n;
                break;
            }
        }
        if (same > 0) {
            w += same - WORD;
            continue;
        }
        for (int i = w / 2; i < (w + WORD) / 2; ++i) {
            const std::uint8_t ch = video[2 * i];
            const std::uint8_t at = video[2 * i + 1];
            if (!anew) {
                if (ch == m.video[static_cast<std::size_t>(2 * i)] && at == m.video[static_cast<std::size_t>(2 * i + 1)])
                    continue;
                if (f.blank[i]) --m.blanks_on[attr_background(f.attr[i])];
            }
            f.glyph[i] = utf8 ? (ch == 0x00 ? BLANK : ch) : cp437_stream_byte(ch);
            f.attr[i] = at;
            f.blank[i] = f.glyph[i] == BLANK;
            if (f.blank[i]) ++m.blanks_on[attr_background(at)];
            m.video[static_cast<std::size_t>(2 * i)] = ch;
            m.video[static_cast<std::size_t>(2 * i + 1)] = at;
            m.changed.push_back(i);
        }
    }
    f.crow = 0;
    f.ccol = 0;
    f.next_attr = -1;
    if (cursor) {
        f.crow = std::clamp(cursor->y, 1, ROWS);
        f.ccol = std::clamp(cursor->x, 1, COLS);
        f.next_attr = f.attr[(f.crow - 1) * COLS + f.ccol - 1];
    }
}

// The last move, to the cursor, along its row by writing the cells in
// between again where they are already right in state s: its length, -1
// where that is not possible.
int write_through_length(const Frame& f, int r, int c, int s) {
    if (r != f.crow || c == PAST || c >= f.ccol || s < 0) return -1;
    int length = 0;
    for (int i = (r - 1) * COLS + c - 1; i < (r - 1) * COLS + f.ccol - 1; ++i) {
        if (!(f.blank[i] ? attr_background(s) == attr_background(f.attr[i]) : s == f.attr[i])) return -1;
        length += f.glyph_length[f.glyph[i]];
    }
    return length;
}

// The last move, to the cursor (none where it is hidden): a cursor move or
// writing through, the shorter.
int closing_length(const EmulationTraits& t, const Frame& f, int row, int col, int s) {
    if (f.crow == 0) return 0;
    const int move = move_length(t, row, col, f.crow, f.ccol);
    const int written = write_through_length(f, row, col, s);
    return written >= 0 && written < move ? written : move;
}

// Groups the cells of `f` that `before` does not show yet, of `cells` (in
// reading order) where it is not null, else of all.
void group_cells(const Frame& f, const PaintedTerminal& before, const std::vector<int>* cells, Groups& g) {
    for (const int i : g.todo) g.group[static_cast<std::size_t>(i)] = -1;
    for (const int k : g.blank_groups) g.members[k] = 0;
    for (const int k : g.glyph_groups) g.members[k] = 0;
    g.todo.clear();
    g.by_group.clear();
    g.blank_groups.clear();
    g.glyph_groups.clear();
    g.glyph_cells.clear();
    auto take = [&](int i) {
        if (satisfied(f, before, i)) return;
        g.todo.push_back(i);
        g.group[static_cast<std::size_t>(i)] =
            static_cast<std::int16_t>(f.blank[i] ? BLANK_GROUPS + attr_background(f.attr[i]) : f.attr[i]);
    };
    if (cells) {
        for (const int i : *cells) take(i);
    } else {
        for (int i = 0; i < CELLS; ++i) take(i);
    }
    for (const int i : g.todo) {
        const int k = g.group[static_cast<std::size_t>(i)];
        if (g.members[k]++ == 0) {
            g.first_at[k] = i;
            (k >= BLANK_GROUPS ? g.blank_groups : g.glyph_groups).push_back(k);
        }
        g.last_at[k] = i;
    }
    // Each list in colour order; the blanks' then most cells first.
    std::sort(g.blank_groups.begin(), g.blank_groups.end());
    std::sort(g.glyph_groups.begin(), g.glyph_groups.end());
    if (g.blank_groups.size() > 1)
        std::stable_sort(g.blank_groups.begin(), g.blank_groups.end(),
                         [&](int a, int b) { return g.members[a] > g.members[b]; });
    int fill[GROUPS];
    int at = 0;
    for (const std::vector<int>* list : {&g.glyph_groups, &g.blank_groups})
        for (const int k : *list) {
            g.start[k] = fill[k] = at;
            at += g.members[k];
        }
    g.by_group.resize(g.todo.size());
    for (const int i : g.todo) g.by_group[static_cast<std::size_t>(fill[g.group[static_cast<std::size_t>(i)]]++)] = i;
    for (const int i : g.todo)
        if (!f.blank[i]) g.glyph_cells.push_back(i);
}

// Chooses the painting of a frame: from each start (a clear to the
// background of most blanks, or none where what the terminal shows is
// known), one pass in reading order and colour passes in PASS_ORDERS orders
// at most; keeps the shortest.
class Chooser {
public:
    Chooser(const EmulationTraits& t, const Profile& profile, const PaintedTerminal& term, PaintBuffers& m)
        : t_(t), profile_(profile), f_(m.frame), term_(term), region_(term.larger && t.ech), m_(m),
          search_(t, profile, m.frame, m.search), groups_(m.groups), rank_(m.rank), starts_(m.starts),
          ends_(m.ends), runs_(m.runs) {
        best_.arena.swap(m.search.best_arena);
        best_.arena.clear();
        best_.acts.swap(m.best_acts);
        best_.acts.clear();
    }

    Painting choose();
    bool region() const { return region_; }

private:
    void from_start(int clear, int blanks_on_clear);
    void try_orders();
    int evaluate(const std::vector<int>* order);

    const EmulationTraits& t_;
    const Profile& profile_;
    const Frame& f_;
    const PaintedTerminal& term_;
    const bool region_;  // a clear lays the background over the screen alone (ECH)
    PaintBuffers& m_;
    PassSearch search_;
    Painting best_;
    // The start being tried.
    int clear_ = -1;
    int clear_s_ = -1;
    int base_ = 0;  // the clear's bytes
    Groups& groups_;
    std::vector<std::int16_t>& rank_;
    std::vector<int>& starts_;
    std::vector<int>& ends_;
    Pass pass_;
    RunOrder& runs_;
};

Painting Chooser::choose() {
    // Clear colours, most blanks first (of as many, the lower colour).
    const int* blanks_on = m_.blanks_on;
    int order[8];
    for (int k = 0; k < 8; ++k) {
        int at = k;
        for (; at > 0 && blanks_on[order[at - 1]] < blanks_on[k]; --at) order[at] = order[at - 1];
        order[at] = k;
    }
    if (term_.known) from_start(-1, 0);
    from_start(order[0], blanks_on[order[0]]);
    // The runs sent in the order whose moves are shortest.
    acts_of(best_.arena, best_.end, best_.acts);
    runs_.apply(t_, best_.acts, best_.row, best_.col);
    return std::move(best_);
}

void Chooser::from_start(int clear, int blanks_on_clear) {
    // After a clear every cell but the blanks of its colour is to paint,
    // each a byte at least.
    if (clear >= 0 && best_.cost < NEVER && CELLS - blanks_on_clear >= best_.cost + best_.after) return;
    // What the terminal shows before the painting: as it is, or cleared.
    std::optional<PaintedTerminal> cleared;
    clear_ = clear;
    clear_s_ = -1;
    base_ = 0;
    if (clear >= 0) {
        // The clear's state: the commonest glyph attribute on that background.
        int on[256] = {};
        for (int i = 0; i < CELLS; ++i)
            if (!f_.blank[i] && attr_background(f_.attr[i]) == clear) ++on[f_.attr[i]];
        clear_s_ = term_.attr >= 0 && attr_background(term_.attr) == clear ? term_.attr : grey_on(clear);
        int most = 0;
        for (int a = 0; a < 256; ++a)
            if (on[a] > most) most = on[a], clear_s_ = a;
        base_ = emit_clear(t_, term_.attr, clear_s_, region_, nullptr);
        cleared.emplace(term_);
        cleared->known = true;
        for (int i = 0; i < CELLS; ++i) record(*cleared, i, BLANK, clear_s_);
        cleared->attr = clear_s_;
    }
    const PaintedTerminal& before = cleared ? *cleared : term_;
    for (const int i : groups_.todo) rank_[static_cast<std::size_t>(i)] = -1;
    // Without a clear only the cells read again can differ from what the
    // terminal shows, where it was brought to show the frame before.
    group_cells(f_, before, clear < 0 && term_.known && m_.painted ? &m_.changed : nullptr, groups_);
    // Every cell to paint costs a byte at least.
    if (best_.cost < NEVER && base_ + static_cast<int>(groups_.todo.size()) >= best_.cost + best_.after) return;
    search_.glyph_cells = &groups_.glyph_cells;

    const std::size_t colours = groups_.blank_groups.size() + groups_.glyph_groups.size();
    const bool few_colours = colours <= MOST_PASSES;
    if (!few_colours || groups_.todo.size() < LEAST_FOR_PASSES_ONLY) evaluate(nullptr);
    if (few_colours) try_orders();
}

// Colour passes in PASS_ORDERS orders at most.
void Chooser::try_orders() {
    // One glyph colour or none: one order.
    if (groups_.glyph_groups.size() <= 1) {
        evaluate(&groups_.glyph_groups);
        return;
    }
    std::vector<int> glyphs = groups_.glyph_groups;
    // Seeds: most cells first, first seen first, fewest cells first
    // (with REP the last comes first: a colour painted early may run REP
    // over the cells of the many painted later); then, while the budget
    // lasts, single moves of one colour to another place in the order,
    // kept where they make it shorter.
    const Groups& g = groups_;
    std::vector<std::vector<int>> seeds;
    std::stable_sort(glyphs.begin(), glyphs.end(), [&](int a, int b) { return g.members[a] > g.members[b]; });
    seeds.push_back(glyphs);
    std::stable_sort(glyphs.begin(), glyphs.end(), [&](int a, int b) { return g.first_at[a] < g.first_at[b]; });
    seeds.push_back(glyphs);
    std::stable_sort(glyphs.begin(), glyphs.end(), [&](int a, int b) { return g.members[a] < g.members[b]; });
    seeds.insert(profile_.rep && t_.rep ? seeds.begin() : seeds.end(), glyphs);
    int budget = PASS_ORDERS;
    std::vector<int> climb;
    int climb_cost = NEVER;
    for (std::size_t k = 0; k < seeds.size() && budget > 0; ++k) {
        if (std::find(seeds.begin(), seeds.begin() + static_cast<std::ptrdiff_t>(k), seeds[k]) !=
            seeds.begin() + static_cast<std::ptrdiff_t>(k))
            continue;
        --budget;
        const int c = evaluate(&seeds[k]);
        if (c < climb_cost) climb_cost = c, climb = seeds[k];
    }
    for (bool better = true; better && budget > 0;) {
        better = false;
        for (std::size_t from = 0; from < climb.size() && budget > 0; ++from)
            for (std::size_t to = 0; to < climb.size() && budget > 0; ++to) {
                if (to == from) continue;
                std::vector<int> moved = climb;
                const int k = moved[from];
                moved.erase(moved.begin() + static_cast<std::ptrdiff_t>(from));
                moved.insert(moved.begin() + static_cast<std::ptrdiff_t>(to), k);
                --budget;
                const int c = evaluate(&moved);
                if (c < climb_cost) climb_cost = c, climb = moved, better = true;
            }
    }
    // The colour the next write at the cursor needs painted last.
    const auto ready = std::find(climb.begin(), climb.end(), f_.next_attr);
    if (ready != climb.end() && ready + 1 != climb.end()) {
        std::rotate(ready, ready + 1, climb.end());
        evaluate(&climb);
    }
}

// One way of painting from the start being tried: the reading-order pass
// (no order), or the colour passes of the blanks and then of the glyphs in
// `order`.  Returns its cost; keeps it where it beats the best.
int Chooser::evaluate(const std::vector<int>* order) {
    const Groups& g = groups_;
    search_.arena.clear();
    // ANSI.SYS homes the cursor on ED 2, ECMA-48 leaves it: after a plain
    // clear the cursor is taken as not known.
    const bool cleared = clear_ >= 0;
    Entry start = PassSearch::make(base_, -1, cleared ? clear_s_ : term_.attr, MOVE,
                                   cleared ? (region_ ? ROWS : 0) : term_.row, cleared ? (region_ ? 1 : 0) : term_.col);
    start.node = -1;
    search_.arena.push_back(start);
    starts_.assign(1, 0);
    if (g.todo.empty()) {
        ends_ = starts_;
    } else if (order == nullptr) {
        for (const int i : g.todo) rank_[static_cast<std::size_t>(i)] = 0;
        pass_ = Pass{rank_.data(), -2, g.todo.front(), g.todo.back(), -2, false, g.todo.data(), g.todo.data() + g.todo.size()};
        search_.run(pass_, starts_, ends_);
    } else {
        std::vector<int>& seq = m_.search.seq;
        seq = g.blank_groups;
        seq.insert(seq.end(), order->begin(), order->end());
        int rank_of[GROUPS];
        for (std::size_t r = 0; r < seq.size(); ++r) rank_of[seq[r]] = static_cast<int>(r);
        for (const int i : g.todo)
            rank_[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(rank_of[g.group[static_cast<std::size_t>(i)]]);
        int prev_s = start.s;
        for (std::size_t r = 0; r < seq.size(); ++r) {
            const int k = seq[r];
            pass_ = Pass{rank_.data(), static_cast<int>(r), g.first_at[k], g.last_at[k], k, k >= BLANK_GROUPS,
                         g.by_group.data() + g.start[k], g.by_group.data() + g.start[k] + g.members[k]};
            if (k >= BLANK_GROUPS) {
                // A blank pass keeps the foreground, or takes the next
                // pass's where that has the same background.
                const int b = k - BLANK_GROUPS;
                const int next = r + 1 < seq.size() ? seq[r + 1] : -1;
                if (prev_s >= 0 && attr_background(prev_s) == b) pass_.fixed = prev_s;
                else if (next >= 0 && next < BLANK_GROUPS && attr_background(next) == b) pass_.fixed = next;
                else if (prev_s >= 0) pass_.fixed = with_background(prev_s, b);
                else pass_.fixed = grey_on(b);
            }
            prev_s = pass_.fixed;
            search_.run(pass_, starts_, ends_);
            starts_ = ends_;
        }
    }
    Painting here;
    int end = -1;
    for (const int e : ends_) {
        const Entry& x = search_.arena[static_cast<std::size_t>(e)];
        const int c = x.cost + closing_length(t_, f_, x.crow, x.ccol, x.s);
        const int a = f_.next_attr >= 0 ? sgr_length(t_, x.s, f_.next_attr) : 0;
        if (here.beaten_by(c, a)) here.cost = c, here.after = a, end = e;
    }
    const int cost = here.cost + here.after;
    if (best_.beaten_by(here.cost, here.after)) {
        best_.arena.swap(search_.arena);
        best_.end = end;
        best_.row = start.crow;
        best_.col = start.ccol;
        best_.cost = here.cost;
        best_.after = here.after;
        best_.clear_bg = clear_;
        best_.clear_s = clear_s_;
    }
    return cost;
}

// Sends `best`, keeping track of what the terminal shows.
void replay(const EmulationTraits& t, bool utf8, const Frame& f, const Painting& best, bool region,
            PaintedTerminal& term, std::string& out) {
    auto glyph_out = [&](std::uint8_t g) {
        if (utf8) append_glyph(out, g);
        else out += static_cast<char>(g);
    };
    if (best.clear_bg >= 0) {
        emit_clear(t, term.attr, best.clear_s, region, &out);
        term.row = region ? ROWS : 0;
        term.col = region ? 1 : 0;
        term.attr = best.clear_s;
        term.known = true;
        for (int i = 0; i < CELLS; ++i) record(term, i, BLANK, best.clear_s);
    }
    int r = term.row;
    int c = term.col;
    int s = term.attr;
    std::uint8_t last_glyph = BLANK;
    for (const Act& a : best.acts) {
        emit_move(t, r, c, a.row, a.col, out);
        if (a.s != s) emit_sgr(t, s, a.s, out);
        s = a.s;
        const int at = (a.row - 1) * COLS + (a.col - 1);
        switch (a.op) {
        case WRITE:
            glyph_out(a.glyph);
            record(term, at, a.glyph, s);
            last_glyph = a.glyph;
            break;
        case REP:
            append_csi(out, a.n, 'b');
            for (int i = 0; i < a.n; ++i) record(term, at + i, last_glyph, s);
            break;
        case ECH:
        case EL: {
            if (a.op == ECH) append_csi(out, a.n, 'X');
            else out += "\x1b[K";
            const int n = a.op == ECH ? a.n : COLS - (a.col - 1);
            for (int i = 0; i < n; ++i) record(term, at + i, BLANK, s);
            break;
        }
        }
        r = a.erow;
        c = a.ecol;
    }
    term.attr = s;
    term.known = true;
    if (f.crow > 0) {
        const int written = write_through_length(f, r, c, s);
        if (written >= 0 && written < shortest_move(t, r, c, f.crow, f.ccol).length) {
            for (int i = (r - 1) * COLS + c - 1; i < (r - 1) * COLS + f.ccol - 1; ++i) {
                glyph_out(f.glyph[i]);
                record(term, i, f.glyph[i], s);
            }
        } else {
            emit_move(t, r, c, f.crow, f.ccol, out);
        }
        r = f.crow;
        c = f.ccol;
    }
    term.row = r;
    term.col = c;
}

}  // namespace

void paint(const Profile& profile, const std::uint8_t* video, const CursorState* cursor, PaintedTerminal& term,
           PaintMemory& memory, std::string& out) {
    const EmulationTraits& t = traits(profile.emulation);
    PaintBuffers& m = memory.buffers();
    read_frame(profile, video, cursor, m);
    Chooser chooser(t, profile, term, m);
    Painting best = chooser.choose();
    m.painted = false;
    replay(t, traits(profile.charset).utf8, m.frame, best, chooser.region(), term, out);
    m.painted = true;
    m.search.best_arena.swap(best.arena);
    m.best_acts.swap(best.acts);
}
