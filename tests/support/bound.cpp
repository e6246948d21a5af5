// SPDX-License-Identifier: MIT
#include "support/bound.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <vector>

#include "console/cp437.h"

namespace {

constexpr int W = 80;
constexpr int H = 25;
constexpr int N = W * H;
constexpr int NODES = N + H;   // a node per cell, then one per row for "after its last column"
constexpr int UNKNOWN = 256;   // the SGR state of a terminal nothing is known of
constexpr int STATES = 257;
constexpr int INF = 1 << 28;
constexpr int PAST = W + 1;    // the column of a cursor after the last column was written
// No move costs more than this (CUP to row 25, column 80): writing more
// cells than this again to reach the next cell to paint never pays.
constexpr int LONGEST_MOVE = 8;
// No SGR sequence that changes the state is shorter ("\x1b[5m").
constexpr int MIN_SGR = 4;

// PC colour number -> ANSI colour number.
constexpr int ANSI[8] = {0, 4, 2, 6, 1, 5, 3, 7};

int fg_of(int a) { return a & 15; }
int bg_of(int a) { return (a >> 4) & 7; }
bool blinks(int a) { return (a & 0x80) != 0; }

struct Term {
    bool bbs;   // ANSI-BBS: SGR 0, 1, 5, 30-37, 40-47 only; no ECH, REP or vertical moves; wraps at once
    bool utf8;
    bool rep;
};

std::string csi(int n, char final) { return "\x1b[" + (n == 1 ? std::string() : std::to_string(n)) + final; }
int csi_len(int n) { return static_cast<int>(csi(n, 'X').size()); }

std::string join_sgr(const std::vector<std::string>& params) {
    std::string s = "\x1b[";
    for (std::size_t i = 0; i < params.size(); ++i) s += (i ? ";" : "") + params[i];
    return s + "m";
}

// The shortest SGR from state `from` to attribute `to`: what differs, or a
// reset and the whole attribute.
std::string sgr_bytes(const Term& t, int from, int to) {
    if (from == to) return "";
    const int fg = fg_of(to);
    const std::string fg_code = t.bbs || fg < 8 ? "3" + std::to_string(ANSI[fg & 7]) : "9" + std::to_string(ANSI[fg - 8]);
    const std::string bg_code = "4" + std::to_string(ANSI[bg_of(to)]);
    std::vector<std::string> full{"0"};
    if (t.bbs) {
        if (fg & 8) full.push_back("1");
        if (blinks(to)) full.push_back("5");
        full.push_back(fg_code);
        full.push_back(bg_code);
    } else {
        full.push_back(fg_code);
        full.push_back(bg_code);
        if (blinks(to)) full.push_back("5");
    }
    if (from == UNKNOWN) return join_sgr(full);
    std::vector<std::string> delta;
    if (t.bbs) {
        // Only a reset ends bright or blink.
        if (((fg_of(from) & 8) && !(fg & 8)) || (blinks(from) && !blinks(to))) return join_sgr(full);
        if ((fg & 8) && !(fg_of(from) & 8)) delta.push_back("1");
        if (blinks(to) && !blinks(from)) delta.push_back("5");
        if ((fg_of(from) & 7) != (fg & 7)) delta.push_back(fg_code);
    } else {
        if (fg_of(from) != fg) delta.push_back(fg_code);
        if (blinks(from) != blinks(to)) delta.push_back(blinks(to) ? "5" : "25");
    }
    if (bg_of(from) != bg_of(to)) delta.push_back(bg_code);
    const std::string a = join_sgr(full);
    const std::string b = join_sgr(delta);
    return b.size() <= a.size() ? b : a;
}

std::string cup(int r, int c) {
    if (r == 1 && c == 1) return "\x1b[H";
    if (c == 1) return "\x1b[" + std::to_string(r) + "H";
    return "\x1b[" + std::to_string(r) + ";" + std::to_string(c) + "H";
}

// A cursor position: row 0 when not known; column PAST after the last column.
struct Pos {
    int r = 0;
    int c = 0;
};

Pos pos_of_cell(int p) { return {p / W + 1, p % W + 1}; }

// The shortest move: CUP, or relative moves with or without a CR first.
std::string move_bytes(const Term& t, Pos from, Pos to) {
    if (from.r == to.r && from.c == to.c) return "";
    std::string best = cup(to.r, to.c);
    if (from.r == 0) return best;
    for (const bool cr : {false, true}) {
        // After the last column only a CR may start a relative move, and only
        // where the wrap is delayed.
        if (from.c == PAST && (!cr || t.bbs)) continue;
        const int dv = to.r - from.r;
        if (dv != 0 && t.bbs) continue;
        std::string s = cr ? "\r" : "";
        if (dv > 0) s += dv < csi_len(dv) ? std::string(static_cast<std::size_t>(dv), '\n') : csi(dv, 'B');
        if (dv < 0) s += csi(-dv, 'A');
        const int dh = to.c - (cr ? 1 : from.c);
        if (dh > 0) s += csi(dh, 'C');
        if (dh < 0) s += !t.bbs && -dh < csi_len(-dh) ? std::string(static_cast<std::size_t>(-dh), '\b') : csi(-dh, 'D');
        if (s.size() < best.size()) best = s;
    }
    // CHA: to the column, after the rows on xterm.
    if (!t.bbs && from.c != PAST && to.c != from.c) {
        const int dv = to.r - from.r;
        std::string s = dv > 0 ? (dv < csi_len(dv) ? std::string(static_cast<std::size_t>(dv), '\n') : csi(dv, 'B'))
                        : dv < 0 ? csi(-dv, 'A')
                                 : "";
        s += csi(to.c, 'G');
        if (s.size() < best.size()) best = s;
    }
    return best;
}

// The length of move_bytes(), counted without making it.
int move_len(const Term& t, Pos from, Pos to) {
    if (from.r == to.r && from.c == to.c) return 0;
    auto digits = [](int n) { return n >= 10 ? 2 : 1; };
    auto csi_n = [&](int n) { return n == 1 ? 3 : 3 + digits(n); };
    int best = to.r == 1 && to.c == 1 ? 3 : to.c == 1 ? 3 + digits(to.r) : 4 + digits(to.r) + digits(to.c);
    if (from.r == 0) return best;
    for (const bool cr : {false, true}) {
        if (from.c == PAST && (!cr || t.bbs)) continue;
        const int dv = to.r - from.r;
        if (dv != 0 && t.bbs) continue;
        int n = cr ? 1 : 0;
        if (dv > 0) n += std::min(dv, csi_n(dv));
        if (dv < 0) n += csi_n(-dv);
        const int dh = to.c - (cr ? 1 : from.c);
        if (dh > 0) n += csi_n(dh);
        if (dh < 0) n += t.bbs ? csi_n(-dh) : std::min(-dh, csi_n(-dh));
        best = std::min(best, n);
    }
    if (!t.bbs && from.c != PAST && to.c != from.c) {
        const int dv = to.r - from.r;
        best = std::min(best, (dv > 0 ? std::min(dv, csi_n(dv)) : dv < 0 ? csi_n(-dv) : 0) + csi_n(to.c));
    }
    return best;
}

// What a cell is to show.
struct Want {
    char32_t glyph;
    bool blank;
    int attr;
    std::string bytes;  // what is sent to draw its glyph
};

// The SGR state the model's colours stand for, UNKNOWN where they are none
// of an attribute's.
int model_state(const Term& t, const ScreenModel& m) {
    int fg = -1, bg = -1;
    for (int c = 0; c < 8; ++c) {
        if (m.bg == 40 + ANSI[c]) bg = c;
        if (m.fg == 30 + ANSI[c]) fg = c + (t.bbs && m.bold ? 8 : 0);
        if (!t.bbs && m.fg == 90 + ANSI[c]) fg = c + 8;
    }
    if (fg < 0 || bg < 0 || (!t.bbs && m.bold)) return UNKNOWN;
    return fg | bg << 4 | (m.blink ? 0x80 : 0);
}

// The length of sgr_bytes() from every state to every attribute, made once
// per kind of terminal.
const std::vector<int>& sgr_lengths(const Term& t) {
    auto make = [](bool bbs) {
        std::vector<int> v(STATES * 256);
        const Term kind{bbs, false, false};
        for (int from = 0; from < STATES; ++from)
            for (int to = 0; to < 256; ++to)
                v[static_cast<std::size_t>(from * 256 + to)] = static_cast<int>(sgr_bytes(kind, from, to).size());
        return v;
    };
    static const std::vector<int> xterm = make(false);
    static const std::vector<int> bbs = make(true);
    return t.bbs ? bbs : xterm;
}

enum Op : std::uint8_t { START, SGR, WRITE, REP, MOVE, ECH, EL };

struct Back {
    int prev = -1;  // the step before: an index of `a` (>= 0) or of `b` (~index); -1: the start
    Op op = START;
    std::uint8_t n = 0;  // REP, ECH: the count
};

// An erase from a cell, then the move to where painting goes on.
struct Erase {
    Op op;
    int n;
    int to;     // the node moved to; -1: nothing is left to paint
    int extra;  // its bytes, the move's included
};

class Search {
public:
    Search(const Term& t, const std::vector<Want>& want, const CursorState& cursor)
        : t_(t), want_(want), cursor_(cursor), flags_(t.rep ? 2 : 1),
          a_(static_cast<std::size_t>(NODES * STATES * flags_)), b_(static_cast<std::size_t>(N * STATES * flags_)),
          back_a_(a_.size()), back_b_(b_.size()) {
    }

    int sgr_cost(int from, int to) const {
        return from == to ? 0 : sgr_cost_[static_cast<std::size_t>(from * 256 + to)];
    }

    // One plan: `todo` the cells to paint; `prefix` the bytes before the
    // pass (a clear) that leave the terminal in state `state` with the cursor
    // at `origin`.  Returns its length and appends its bytes to `out` when it
    // is shorter than `best`.
    int run(const std::vector<bool>& todo, const std::vector<int>& states, const std::vector<int>& prefix_cost,
            Pos origin, int best, std::vector<std::string>* prefixes, std::string& out);

private:
    std::size_t ia(int node, int s, int f) const { return static_cast<std::size_t>((node * STATES + s) * flags_ + f); }
    std::size_t ib(int p, int s, int f) const { return static_cast<std::size_t>((p * STATES + s) * flags_ + f); }
    static Pos pos_of(int node) { return node < N ? pos_of_cell(node) : Pos{node - N + 1, PAST}; }
    int closing(Pos p) const {
        if (!cursor_.visible) return 0;
        return move_len(t_, p, {std::clamp(cursor_.y, 1, H), std::clamp(cursor_.x, 1, W)});
    }
    bool fits(int s, int p) const {
        const Want& w = want_[static_cast<std::size_t>(p)];
        return s != UNKNOWN && (w.blank ? bg_of(s) == bg_of(w.attr) : s == w.attr);
    }
    void relax(int node, int s, int f, int cost, Back back) {
        const std::size_t i = ia(node, s, f);
        if (cost < a_[i]) a_[i] = cost, back_a_[i] = back;
    }
    void end_at(int cost, Back back, Pos at) {
        const int total = cost + closing(at);
        if (total < end_cost_) end_cost_ = total, end_ = back;
    }
    std::string replay(const std::vector<std::string>& prefixes, const std::vector<int>& states, Pos origin) const;

    const Term& t_;
    const std::vector<Want>& want_;
    const CursorState& cursor_;
    const int flags_;
    std::vector<int> a_, b_;  // per node, state and flag: the cost on arriving; after an SGR there
    std::vector<Back> back_a_, back_b_;
    const std::vector<int>& sgr_cost_ = sgr_lengths(t_);
    int end_cost_ = INF;
    Back end_;  // the last step of the shortest painting found
};

int Search::run(const std::vector<bool>& todo, const std::vector<int>& states, const std::vector<int>& prefix_cost,
                Pos origin, int best, std::vector<std::string>* prefixes, std::string& out) {
    std::fill(a_.begin(), a_.end(), INF);
    end_cost_ = INF;
    std::vector<int> next(N + 1, N);  // the first cell to paint from each cell on
    for (int p = N - 1; p >= 0; --p) next[static_cast<std::size_t>(p)] = todo[static_cast<std::size_t>(p)] ? p : next[static_cast<std::size_t>(p) + 1];
    auto next_todo = [&](int p) { return next[static_cast<std::size_t>(std::min(p, N))]; };

    // Into the pass: from the cursor where it stands on a cell before the
    // first to paint, else a move to near it.
    const int q0 = next_todo(0);
    for (std::size_t k = 0; k < states.size(); ++k) {
        const int s = states[k];
        const int base = prefix_cost[k];
        const Back start{-1, START, static_cast<std::uint8_t>(k)};
        if (q0 == N) {
            end_at(base, start, origin);
            continue;
        }
        if (origin.r > 0 && origin.c != PAST && (origin.r - 1) * W + origin.c - 1 <= q0) {
            relax((origin.r - 1) * W + origin.c - 1, s, 0, base, start);
        } else if (origin.r > 0 && origin.c == PAST && origin.r * W <= q0) {
            relax(N + origin.r - 1, s, 0, base, start);
        } else {
            for (int y = std::max(0, q0 - LONGEST_MOVE); y <= q0; ++y)
                relax(y, s, 0, base + move_len(t_, origin, pos_of_cell(y)), {-1, MOVE, static_cast<std::uint8_t>(k)});
        }
    }

    std::vector<int> reached;
    std::vector<int> targets;
    std::vector<Erase> erases;
    for (int r = 1; r <= H; ++r) {
        const int row_end = r * W;
        for (int p = row_end - W; p < row_end; ++p) {
            const Want& w = want_[static_cast<std::size_t>(p)];
            const bool must = todo[static_cast<std::size_t>(p)];
            const Pos here = pos_of_cell(p);
            // Moves on, over cells that need nothing.
            if (!must) {
                const int q = next_todo(p);
                for (int f = 0; f < flags_; ++f)
                    for (int s = 0; s < STATES; ++s) {
                        const int c = a_[ia(p, s, f)];
                        if (c >= INF) continue;
                        if (q == N) end_at(c, {static_cast<int>(ia(p, s, f)), MOVE, 0}, here);
                    }
                if (q < N)
                    for (int y = std::max(p + 1, q - LONGEST_MOVE); y <= q; ++y) {
                        const int m = move_len(t_, here, pos_of_cell(y));
                        for (int f = 0; f < flags_; ++f)
                            for (int s = 0; s < STATES; ++s) {
                                const int c = a_[ia(p, s, f)];
                                if (c < INF) relax(y, s, 0, c + m, {static_cast<int>(ia(p, s, f)), MOVE, 0});
                            }
                    }
            }
            // The states the cell may be written or erased in.
            const bool corner = t_.bbs && p == N - 1;
            const bool writable = !corner || (must && !w.blank);
            if (!writable && !w.blank) continue;
            targets.clear();
            if (!w.blank) targets.push_back(w.attr);
            else
                for (int s = 0; s < 256; ++s)
                    if (bg_of(s) == bg_of(w.attr)) targets.push_back(s);
            for (int f = 0; f < flags_; ++f) {
                reached.clear();
                for (int s = 0; s < STATES; ++s)
                    if (a_[ia(p, s, f)] < INF) reached.push_back(s);
                // Cheapest first: no SGR is shorter than MIN_SGR, so the rest cannot win.
                std::sort(reached.begin(), reached.end(), [&](int x, int y) { return a_[ia(p, x, f)] < a_[ia(p, y, f)]; });
                for (const int to : targets) {
                    int best_cost = a_[ia(p, to, f)];
                    int from = best_cost < INF ? to : -1;
                    for (const int s : reached) {
                        if (a_[ia(p, s, f)] + MIN_SGR >= best_cost) break;
                        const int c = a_[ia(p, s, f)] + sgr_cost(s, to);
                        if (c < best_cost) best_cost = c, from = s;
                    }
                    b_[ib(p, to, f)] = best_cost;
                    if (from < 0) continue;
                    back_b_[ib(p, to, f)] = {static_cast<int>(ia(p, from, f)), SGR, 0};
                }
            }
            // Erases from here over blanks of one background (any not to paint
            // among them already shows so), then a move on.
            erases.clear();
            if (w.blank) {
                int run_end = p;
                while (run_end < row_end && want_[static_cast<std::size_t>(run_end)].blank &&
                       bg_of(want_[static_cast<std::size_t>(run_end)].attr) == bg_of(w.attr))
                    ++run_end;
                auto then_move = [&](Op op, int n, int cost, int covered) {
                    const int q = next_todo(covered);
                    if (q == N) {
                        erases.push_back({op, n, -1, cost});
                        return;
                    }
                    for (int y = std::max(covered, q - LONGEST_MOVE); y <= q; ++y)
                        erases.push_back({op, n, y, cost + move_len(t_, here, pos_of_cell(y))});
                };
                if (!t_.bbs)
                    for (int j = p; j < run_end; ++j)
                        if (todo[static_cast<std::size_t>(j)]) then_move(ECH, j + 1 - p, csi_len(j + 1 - p), j + 1);
                if (run_end == row_end && next_todo(p) < row_end) then_move(EL, 0, 3, row_end);
            }
            const int after = p + 1 == row_end ? N + r - 1 : p + 1;
            for (const int s : targets)
                for (int f = 0; f < flags_; ++f) {
                    const std::size_t i = ib(p, s, f);
                    const int c = b_[i];
                    if (c >= INF) continue;
                    const int from = ~static_cast<int>(i);
                    if (writable)
                        relax(after, s, t_.rep && after < N ? 1 : 0, c + static_cast<int>(w.bytes.size()), {from, WRITE, 0});
                    if (f == 1 && p % W != 0) {
                        // REP of the glyph just written, over cells that are to show it.
                        const char32_t g = want_[static_cast<std::size_t>(p) - 1].glyph;
                        for (int j = p; j < row_end && want_[static_cast<std::size_t>(j)].glyph == g && fits(s, j); ++j) {
                            const int n = j + 1 - p;
                            const int to = j + 1 == row_end ? N + r - 1 : j + 1;
                            relax(to, s, to < N ? 1 : 0, c + csi_len(n), {from, REP, static_cast<std::uint8_t>(n)});
                        }
                    }
                    for (const Erase& e : erases) {
                        const Back back{from, e.op, static_cast<std::uint8_t>(e.n)};
                        if (e.to < 0) end_at(c + e.extra, back, here);
                        else relax(e.to, s, 0, c + e.extra, back);
                    }
                }
        }
        // After the row's last column: only moves.
        const int node = N + r - 1;
        const int q = next_todo(row_end);
        for (int f = 0; f < flags_; ++f)
            for (int s = 0; s < STATES; ++s) {
                const int c = a_[ia(node, s, f)];
                if (c >= INF) continue;
                if (q == N) {
                    end_at(c, {static_cast<int>(ia(node, s, f)), MOVE, 0}, pos_of(node));
                    continue;
                }
                for (int y = std::max(row_end, q - LONGEST_MOVE); y <= q; ++y)
                    relax(y, s, 0, c + move_len(t_, pos_of(node), pos_of_cell(y)), {static_cast<int>(ia(node, s, f)), MOVE, 0});
            }
    }
    if (end_cost_ >= best || !prefixes) return end_cost_;
    out = replay(*prefixes, states, origin);
    return end_cost_;
}

// The bytes of the best end found, from the start.
std::string Search::replay(const std::vector<std::string>& prefixes, const std::vector<int>& states, Pos origin) const {
    struct Step {
        Back back;
        int node;   // where it leads; -1: the end after an erase
        bool in_b;  // it is an SGR's entry
        int state;
    };
    std::vector<Step> steps;
    // The end: after an erase the cursor stays at the erase's cell.
    if (end_.op == ECH || end_.op == EL) steps.push_back({end_, -1, false, -1});
    else if (end_.prev == -1) steps.push_back({end_, -1, false, -1});  // nothing to paint
    for (int at = end_.prev; at != -1;) {
        const bool in_b = at < 0;
        const std::size_t i = static_cast<std::size_t>(in_b ? ~at : at);
        const int per_node = STATES * flags_;
        const Back& b = in_b ? back_b_[i] : back_a_[i];
        steps.push_back({b, static_cast<int>(i) / per_node, in_b, static_cast<int>(i) % per_node / flags_});
        at = b.prev;
    }
    std::reverse(steps.begin(), steps.end());
    std::string out;
    Pos pos = origin;
    int s = UNKNOWN;
    for (const Step& st : steps) {
        const Pos to = st.node >= 0 ? pos_of(st.node) : pos;
        switch (st.back.op) {
        case START:
        case MOVE:
            if (st.back.prev == -1) {
                out += prefixes[st.back.n];
                s = states[st.back.n];
            }
            out += move_bytes(t_, pos, to);
            break;
        case SGR:
            out += sgr_bytes(t_, s, st.state);
            s = st.state;
            break;
        case WRITE:
            out += want_[static_cast<std::size_t>((pos.r - 1) * W + pos.c - 1)].bytes;
            break;
        case REP:
            out += csi(st.back.n, 'b');
            break;
        case ECH:
        case EL:
            out += st.back.op == ECH ? csi(st.back.n, 'X') : "\x1b[K";
            out += move_bytes(t_, pos, to);
            break;
        }
        pos = to;
    }
    if (cursor_.visible) out += move_bytes(t_, pos, {std::clamp(cursor_.y, 1, H), std::clamp(cursor_.x, 1, W)});
    return out;
}

// The lower bound of one plan: what any painting of `todo` from state
// `from`, cursor known or not, must send, counted apart: each cell's last
// write (a glyph's bytes; a blank a byte, or an erase of at least 3 for the
// blanks of one background in a row; with REP at least 3 for the cells of
// one glyph and attribute in a row), an SGR into each attribute a glyph is
// written in (the cheapest from any state) and into a state of each
// background a blank is painted on where no such glyph attribute gives it,
// and a byte of moves into each row with cells to paint, or without REP into
// each run of cells to paint but perhaps the first (the cursor reaches its
// first cell by a move or by writing the cell before again; a CUP, 3 at
// least, where the cursor is not known).
int relaxed(const Term& t, const std::vector<Want>& want, const std::vector<bool>& todo, int from, Pos cursor,
            const std::vector<int>& cheapest_into, int clear_bg) {
    int bytes = 0;
    bool attr_needed[256] = {};
    bool bg_needed[8] = {};
    if (clear_bg >= 0) bg_needed[clear_bg] = true;
    int rows = 0;
    int starts = 0;  // cells to paint after one that is not (no REP: each is reached by a move or a write more)
    bool first_row_free = false;
    for (int r = 0; r < H; ++r) {
        int blanks[8] = {};
        std::vector<std::pair<std::pair<char32_t, int>, int>> groups;  // (glyph, attr) -> bytes written
        bool any = false;
        for (int c = 0; c < W; ++c) {
            const int p = r * W + c;
            if (!todo[static_cast<std::size_t>(p)]) continue;
            any = true;
            if (!t.rep && (c == 0 || !todo[static_cast<std::size_t>(p) - 1])) ++starts;
            const Want& w = want[static_cast<std::size_t>(p)];
            if (w.blank) {
                ++blanks[bg_of(w.attr)];
                bg_needed[bg_of(w.attr)] = true;
                continue;
            }
            attr_needed[w.attr] = true;
            if (!t.rep) {
                bytes += static_cast<int>(w.bytes.size());
                continue;
            }
            auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& e) { return e.first == std::make_pair(w.glyph, w.attr); });
            if (g == groups.end()) groups.push_back({{w.glyph, w.attr}, static_cast<int>(w.bytes.size())});
            else g->second += static_cast<int>(w.bytes.size());
        }
        for (const int k : blanks) bytes += std::min(k, 3);
        for (const auto& g : groups) bytes += std::min(g.second, 3);
        if (!any) continue;
        ++rows;
        if (cursor.r == r + 1) first_row_free = true;
    }
    for (int a = 0; a < 256; ++a)
        if (attr_needed[a]) {
            bg_needed[bg_of(a)] = false;
            if (a != from) bytes += cheapest_into[static_cast<std::size_t>(a)];
        }
    for (int b = 0; b < 8; ++b)
        if (bg_needed[b] && (from == UNKNOWN || bg_of(from) != b)) {
            int least = INF;
            for (int a = 0; a < 256; ++a)
                if (bg_of(a) == b) least = std::min(least, cheapest_into[static_cast<std::size_t>(a)]);
            bytes += least;
        }
    if (rows > 0) bytes += cursor.r == 0 ? 3 + (std::max(rows, starts) - 1) : std::max(rows - (first_row_free ? 1 : 0), starts - 1);
    return bytes;
}

// ---------------------------------------------------------------------------
// The colour-pass floor: colour by colour (blanks by background first, then
// glyphs by attribute, in the best of several orders), each colour's cells
// cut into runs along the rows (a gap written through where that is
// shorter than the move over it, a run of blanks erased with ECH or EL where
// that is shorter), and the runs of each colour sent in the order whose
// moves are shortest found by nearest first and then moving chains of up to
// three runs while that shortens it.  Slower than a live link can afford.

struct Run {
    Pos start, end;     // where it starts; the cursor after it
    std::string bytes;  // its glyphs or its erase
    int first, last;    // the cells it makes right
};

class ColourPasses {
public:
    ColourPasses(const Term& t, const std::vector<Want>& want, const CursorState& cursor)
        : t_(t), want_(want), cursor_(cursor) {}

    // The bytes from a start: `prefix` (a clear or nothing) leaves the
    // terminal in state s0 with the cursor at origin, showing right the
    // cells `right` holds.  Returns the shortest found.
    std::string from(const std::string& prefix, int s0, Pos origin, const std::vector<bool>& right);

private:
    int group_of(int i) const {
        const Want& w = want_[static_cast<std::size_t>(i)];
        return w.blank ? 256 + bg_of(w.attr) : w.attr;
    }
    std::string paint(const std::vector<int>& order, int s0, Pos origin, std::vector<bool> right) const;
    void order_runs(std::vector<Run>& runs, Pos origin) const;

    const Term& t_;
    const std::vector<Want>& want_;
    const CursorState& cursor_;
};

void ColourPasses::order_runs(std::vector<Run>& runs, Pos origin) const {
    const int m = static_cast<int>(runs.size());
    if (m < 2) return;
    std::vector<int> cost(static_cast<std::size_t>((m + 1) * m));
    for (int i = 0; i <= m; ++i)
        for (int j = 0; j < m; ++j)
            cost[static_cast<std::size_t>(i * m + j)] = move_len(t_, i == m ? origin : runs[static_cast<std::size_t>(i)].end, runs[static_cast<std::size_t>(j)].start);
    auto link = [&](int a, int b) { return b < 0 ? 0 : cost[static_cast<std::size_t>((a < 0 ? m : a) * m + b)]; };
    auto total = [&](const std::vector<int>& o) {
        int sum = 0;
        for (int k = 0; k < m; ++k) sum += link(k ? o[static_cast<std::size_t>(k - 1)] : -1, o[static_cast<std::size_t>(k)]);
        return sum;
    };
    std::vector<int> order(static_cast<std::size_t>(m));
    std::iota(order.begin(), order.end(), 0);
    // Nearest first.
    std::vector<int> nearest;
    std::vector<bool> taken(static_cast<std::size_t>(m), false);
    for (int k = 0, at = -1; k < m; ++k) {
        int pick = -1;
        for (int j = 0; j < m; ++j)
            if (!taken[static_cast<std::size_t>(j)] && (pick < 0 || link(at, j) < link(at, pick))) pick = j;
        taken[static_cast<std::size_t>(pick)] = true;
        nearest.push_back(pick);
        at = pick;
    }
    if (total(nearest) < total(order)) order = nearest;
    // Chains of one to three runs moved to where they cost least.
    for (bool better = true; better;) {
        better = false;
        for (int len = 1; len <= 3; ++len)
            for (int i = 0; i + len <= m; ++i) {
                auto at = [&](int k) { return k >= 0 && k < m ? order[static_cast<std::size_t>(k)] : -1; };
                const int a = at(i - 1), x = at(i), y = at(i + len - 1), b = at(i + len);
                const int out = link(a, x) + link(y, b) - link(a, b);
                int gain = 0, to = -1;
                for (int j = 0; j <= m; ++j) {
                    if (j >= i && j <= i + len) continue;
                    const int g = out - (link(at(j - 1), x) + link(y, at(j)) - link(at(j - 1), at(j)));
                    if (g > gain) gain = g, to = j;
                }
                if (to < 0) continue;
                const auto first = order.begin() + i;
                if (to < i) std::rotate(order.begin() + to, first, first + len);
                else std::rotate(first, first + len, order.begin() + to);
                better = true;
            }
    }
    std::vector<Run> sorted;
    for (const int k : order) sorted.push_back(runs[static_cast<std::size_t>(k)]);
    runs.swap(sorted);
}

std::string ColourPasses::paint(const std::vector<int>& order, int s0, Pos origin, std::vector<bool> right) const {
    std::vector<int> rank(N, -1);
    for (std::size_t r = 0; r < order.size(); ++r)
        for (int i = 0; i < N; ++i)
            if (!right[static_cast<std::size_t>(i)] && group_of(i) == order[r]) rank[static_cast<std::size_t>(i)] = static_cast<int>(r);
    std::string out;
    int s = s0;
    Pos cur = origin;
    for (std::size_t r = 0; r < order.size(); ++r) {
        const int g = order[r];
        int state = g;
        if (g >= 256) {
            const int b = g - 256;
            const int next = r + 1 < order.size() ? order[r + 1] : -1;
            if (s != UNKNOWN && bg_of(s) == b) state = s;
            else if (next >= 0 && next < 256 && bg_of(next) == b) state = next;
            else state = (s == UNKNOWN ? 7 : s & 0x0F) | b << 4;
        }
        auto fits = [&](int i) {
            const Want& w = want_[static_cast<std::size_t>(i)];
            return w.blank ? bg_of(state) == bg_of(w.attr) : state == w.attr;
        };
        // A gap cell may be written: right already and fitting, or painted later.
        auto gap_bytes = [&](int i) {
            if (rank[static_cast<std::size_t>(i)] > static_cast<int>(r)) return 1;
            if (rank[static_cast<std::size_t>(i)] >= 0 && want_[static_cast<std::size_t>(i)].blank && fits(i)) return 1;
            if (right[static_cast<std::size_t>(i)] && fits(i)) return static_cast<int>(want_[static_cast<std::size_t>(i)].bytes.size());
            return INF;
        };
        std::vector<Run> runs;
        for (int i = 0; i < N; ++i) {
            if (rank[static_cast<std::size_t>(i)] != static_cast<int>(r)) continue;
            const int row = i / W;
            Run run{pos_of_cell(i), {}, "", i, i};
            int last = i;
            std::string bytes = want_[static_cast<std::size_t>(i)].bytes;
            bool erasable = true;  // every cell in it a blank or painted later
            for (int j = i + 1; j < (row + 1) * W; ++j) {
                if (rank[static_cast<std::size_t>(j)] == static_cast<int>(r)) {
                    std::string gap;
                    int cost = 0;
                    for (int k = last + 1; k < j && cost < INF; ++k) {
                        const int c = gap_bytes(k);
                        cost = c >= INF ? INF : cost + c;
                        gap += rank[static_cast<std::size_t>(k)] > static_cast<int>(r) ? std::string(" ") : want_[static_cast<std::size_t>(k)].bytes;
                    }
                    // Blanks of a later pass written in a state that fits them are done.
                    if (cost < INF && cost <= move_len(t_, pos_of_cell(last + 1), pos_of_cell(j)))
                        for (int k = last + 1; k < j; ++k)
                            if (rank[static_cast<std::size_t>(k)] >= 0 && want_[static_cast<std::size_t>(k)].blank && fits(k))
                                rank[static_cast<std::size_t>(k)] = -2;
                    if (cost >= INF || cost > move_len(t_, pos_of_cell(last + 1), pos_of_cell(j))) break;
                    for (int k = last + 1; k < j; ++k)
                        erasable = erasable && (want_[static_cast<std::size_t>(k)].blank || rank[static_cast<std::size_t>(k)] > static_cast<int>(r));
                    bytes += gap + want_[static_cast<std::size_t>(j)].bytes;
                    last = j;
                    rank[static_cast<std::size_t>(j)] = -2;  // taken into this run
                }
            }
            rank[static_cast<std::size_t>(i)] = -2;
            run.last = last;
            const int n = last - i + 1;
            const bool to_end = (last + 1) % W == 0;
            const bool corner = last == N - 1 && t_.bbs;
            run.end = to_end ? Pos{row + 1, PAST} : pos_of_cell(last + 1);
            if (g >= 256 && erasable) {
                // Erased rather than written where that is shorter (or at a BBS corner).
                const int ech = t_.bbs ? INF : csi_len(n);
                if (to_end && (3 < std::min(n, ech) || corner)) bytes = "\x1b[K", run.end = run.start;
                else if (ech < n) bytes = csi(n, 'X'), run.end = run.start;
            }
            run.bytes = bytes;
            runs.push_back(run);
            i = last;
        }
        for (int i = 0; i < N; ++i)
            if (rank[static_cast<std::size_t>(i)] == -2) rank[static_cast<std::size_t>(i)] = -1, right[static_cast<std::size_t>(i)] = true;
        order_runs(runs, cur);
        out += sgr_bytes(t_, s, state);
        s = state;
        for (const Run& run : runs) {
            out += move_bytes(t_, cur, run.start) + run.bytes;
            cur = run.end;
        }
    }
    if (cursor_.visible) out += move_bytes(t_, cur, {std::clamp(cursor_.y, 1, H), std::clamp(cursor_.x, 1, W)});
    return out;
}

std::string ColourPasses::from(const std::string& prefix, int s0, Pos origin, const std::vector<bool>& right) {
    int members[264] = {};
    int first_at[264];
    std::fill(first_at, first_at + 264, N);
    for (int i = 0; i < N; ++i)
        if (!right[static_cast<std::size_t>(i)]) {
            const int g = group_of(i);
            ++members[g];
            first_at[g] = std::min(first_at[g], i);
        }
    std::vector<int> blanks, glyphs;
    for (int g = 0; g < 264; ++g)
        if (members[g] > 0) (g >= 256 ? blanks : glyphs).push_back(g);
    std::stable_sort(blanks.begin(), blanks.end(), [&](int a, int b) { return members[a] > members[b]; });
    bool blanks_last = false;
    auto whole = [&](const std::vector<int>& g) {
        std::vector<int> o = blanks_last ? g : blanks;
        o.insert(o.end(), blanks_last ? blanks.begin() : g.begin(), blanks_last ? blanks.end() : g.end());
        return o;
    };
    std::string best;
    bool found = false;
    std::vector<int> climb;
    auto weigh = [&](const std::vector<int>& g) {
        const std::string bytes = prefix + paint(whole(g), s0, origin, right);
        if (!found || bytes.size() < best.size()) {
            best = bytes, climb = g, found = true;
            return true;
        }
        return false;
    };
    std::vector<int> seed = glyphs;
    bool last_best = false;
    for (const bool last : {false, true}) {
        blanks_last = last;
        std::stable_sort(seed.begin(), seed.end(), [&](int a, int b) { return members[a] > members[b]; });
        last_best = weigh(seed) ? last : last_best;
        std::stable_sort(seed.begin(), seed.end(), [&](int a, int b) { return members[a] < members[b]; });
        last_best = weigh(seed) ? last : last_best;
        std::stable_sort(seed.begin(), seed.end(), [&](int a, int b) { return first_at[a] < first_at[b]; });
        last_best = weigh(seed) ? last : last_best;
    }
    blanks_last = last_best;
    // Single moves of one colour to another place while they shorten it.
    for (bool better = true; better && climb.size() <= 12;) {
        better = false;
        const std::vector<int> base = climb;
        for (std::size_t from = 0; from < base.size(); ++from)
            for (std::size_t to = 0; to < base.size(); ++to) {
                if (to == from) continue;
                std::vector<int> moved = base;
                const int k = moved[from];
                moved.erase(moved.begin() + static_cast<std::ptrdiff_t>(from));
                moved.insert(moved.begin() + static_cast<std::ptrdiff_t>(to), k);
                better = weigh(moved) || better;
            }
    }
    return best;
}

// What both searches start from: the terminal's kind, each cell's want, and
// the cursor and mode sequences the frame needs before and after its cells.
struct Setup {
    Term t;
    std::vector<Want> want;
    std::string before, after;

    Setup(const Profile& profile, const ScreenModel& model, bool known, const std::uint8_t* video,
          const CursorState& cursor)
        : t{profile.emulation == Emulation::ANSI_BBS, traits(profile.charset).utf8,
            profile.rep && profile.emulation == Emulation::XTERM},
          want(N) {
        for (int i = 0; i < N; ++i) {
            const ModelCell cell = expected_cell(video[2 * i], video[2 * i + 1], t.utf8);
            Want& w = want[static_cast<std::size_t>(i)];
            w.glyph = cell.glyph;
            w.blank = cell.glyph == U' ';
            w.attr = video[2 * i + 1];
            if (t.utf8) append_utf8(w.bytes, cell.glyph);
            else w.bytes = std::string(1, static_cast<char>(cp437_from_unicode(cell.glyph)));
        }
        if (!cursor.visible && (!known || model.cursor_visible)) before += "\x1b[?25l";
        if (!known && t.bbs) before += "\x1b[?7l";
        if (cursor.visible && !t.bbs && (!known || model.cursor_shape != 4)) after += "\x1b[4 q";
        if (cursor.visible && (!known || !model.cursor_visible)) after += "\x1b[?25h";
    }
};

}  // namespace

ModelOptions model_of(const Profile& profile) {
    const bool bbs = profile.emulation == Emulation::ANSI_BBS;
    return ModelOptions{traits(profile.charset).utf8, bbs, !bbs};
}

bool model_shows(const ScreenModel& m, const std::uint8_t* video, const CursorState& cursor) {
    if (!m.faults.empty()) return false;
    for (int y = 1; y <= SCREEN_ROWS; ++y)
        for (int x = 1; x <= SCREEN_COLS; ++x) {
            const std::uint8_t* cell = cell_at(video, x, y);
            if (!looks_same(m.at(x, y), expected_cell(cell[0], cell[1], m.options.utf8))) return false;
        }
    if (m.cursor_visible != cursor.visible) return false;
    return !cursor.visible || (m.x == cursor.x && m.y == cursor.y && !m.wrap_pending && !m.wrapped);
}

BoundFrame one_pass_and_lower_bound(const Profile& profile, const ScreenModel& model, bool known, const std::uint8_t* video,
                             const CursorState& cursor) {
    const Setup setup(profile, model, known, video, cursor);
    const Term& t = setup.t;
    const std::vector<Want>& want = setup.want;
    const std::string& before = setup.before;
    const std::string& after = setup.after;

    Search search(t, want, cursor);
    const int s0 = known ? model_state(t, model) : UNKNOWN;
    std::vector<int> cheapest_into(256, INF);
    for (int a = 0; a < 256; ++a)
        for (int from = 0; from < STATES; ++from)
            if (from != a) cheapest_into[static_cast<std::size_t>(a)] = std::min(cheapest_into[static_cast<std::size_t>(a)], search.sgr_cost(from, a));
    int lower = INF;
    std::string best_bytes;
    int best = INF;
    std::vector<bool> todo(N);
    // Without a clear, from what the terminal shows.
    {
        for (int i = 0; i < N; ++i) {
            const ModelCell w = expected_cell(video[2 * i], video[2 * i + 1], t.utf8);
            todo[static_cast<std::size_t>(i)] = !known || !looks_same(model.at(i % W + 1, i / W + 1), w);
        }
        Pos origin;
        if (known && !model.wrapped) origin = {model.y, model.wrap_pending ? PAST : model.x};
        std::vector<std::string> prefixes{""};
        std::string bytes;
        if (known) lower = relaxed(t, want, todo, s0, origin, cheapest_into, -1);
        const int c = search.run(todo, {s0}, {0}, origin, best, &prefixes, bytes);
        if (c < best) best = c, best_bytes = bytes;
    }
    // After a clear to each background, in each state of it.
    for (int b = 0; b < 8; ++b) {
        std::vector<int> states, costs;
        std::vector<std::string> prefixes;
        for (int s = 0; s < 256; ++s) {
            if (bg_of(s) != b) continue;
            states.push_back(s);
            prefixes.push_back(sgr_bytes(t, s0, s) + "\x1b[2J");
            costs.push_back(static_cast<int>(prefixes.back().size()));
        }
        for (int i = 0; i < N; ++i)
            todo[static_cast<std::size_t>(i)] =
                !(want[static_cast<std::size_t>(i)].blank && bg_of(want[static_cast<std::size_t>(i)].attr) == b);
        std::string bytes;
        const int least = 4 + relaxed(t, want, todo, s0, Pos{}, cheapest_into, b);
        lower = std::min(lower, least);
        if (least >= best) continue;  // it cannot be shorter
        const int c = search.run(todo, states, costs, Pos{}, best, &prefixes, bytes);
        if (c < best) best = c, best_bytes = bytes;
    }
    BoundFrame frame;
    frame.bytes = before + best_bytes + after;
    frame.lower = static_cast<int>(before.size() + after.size()) + lower;
    ScreenModel replay = model;
    replay.feed(frame.bytes);
    frame.exact = model_shows(replay, video, cursor) && static_cast<int>(best_bytes.size()) == best;
    return frame;
}

BoundFrame colour_pass_floor(const Profile& profile, const ScreenModel& model, bool known, const std::uint8_t* video,
                             const CursorState& cursor) {
    const Setup setup(profile, model, known, video, cursor);
    const Term& t = setup.t;
    const std::vector<Want>& want = setup.want;
    const std::string& before = setup.before;
    const std::string& after = setup.after;
    const int s0 = known ? model_state(t, model) : UNKNOWN;
    BoundFrame frame;
    // The colour-pass floor, from what the terminal shows and after a clear
    // to each of the two backgrounds most blanks have.
    {
        ColourPasses passes(t, want, cursor);
        std::vector<bool> right(N);
        std::string floor;
        bool found = false;
        auto keep = [&](const std::string& bytes) {
            if (!found || bytes.size() < floor.size()) floor = bytes, found = true;
        };
        if (known) {
            for (int i = 0; i < N; ++i)
                right[static_cast<std::size_t>(i)] =
                    looks_same(model.at(i % W + 1, i / W + 1), expected_cell(video[2 * i], video[2 * i + 1], t.utf8));
            Pos origin;
            if (!model.wrapped) origin = {model.y, model.wrap_pending ? PAST : model.x};
            keep(passes.from("", s0, origin, right));
        }
        int blanks_on[8] = {};
        for (const Want& w : want)
            if (w.blank) ++blanks_on[bg_of(w.attr)];
        for (int k = 0; k < 2; ++k) {
            const int b = static_cast<int>(std::max_element(blanks_on, blanks_on + 8) - blanks_on);
            if (blanks_on[b] < 0) break;
            blanks_on[b] = -1;
            // In the commonest attribute of the glyphs on that background.
            int on[256] = {};
            for (const Want& w : want)
                if (!w.blank && bg_of(w.attr) == b) ++on[w.attr];
            const int s = on[std::max_element(on, on + 256) - on] > 0 ? static_cast<int>(std::max_element(on, on + 256) - on) : 7 | b << 4;
            for (int i = 0; i < N; ++i)
                right[static_cast<std::size_t>(i)] = want[static_cast<std::size_t>(i)].blank && bg_of(want[static_cast<std::size_t>(i)].attr) == b;
            keep(passes.from(sgr_bytes(t, s0, s) + "\x1b[2J", s, Pos{}, right));
        }
        frame.bytes = before + floor + after;
    }
    ScreenModel replay = model;
    replay.feed(frame.bytes);
    frame.exact = model_shows(replay, video, cursor);
    return frame;
}
