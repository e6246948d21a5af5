// SPDX-License-Identifier: MIT
#include "console/search.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>

namespace painter {

namespace {

constexpr int NODES = 2 * (CELLS + 1);
// Colour passes are tried only for frames of at most this many colours, and
// for a frame of so few colours and at least so many cells to paint they are
// all that is tried: the reading-order pass has not been shorter there.
constexpr std::size_t MOST_PASSES = 24;
constexpr std::size_t LEAST_FOR_PASSES_ONLY = 400;
// Writing unchanged cells again is weighed against a move only over gaps up
// to this long: no move costs more (a CUP to the last cell is 8 bytes).
constexpr int LONGEST_WRITE_THROUGH = 8;
// The reading-order pass keeps this many SGR states per node, the cheapest.
constexpr int STATES_PER_CELL = 4;
// Orders of the glyph colours tried for the colour passes: three seeds, then
// single moves while they shorten it.
constexpr int PASS_ORDERS = 3;

int cell_of(int node) { return node >> 1; }
// The node of the cursor on a cell, and of the cursor after the last column was
// written with `cell` the next in reading order (ordered before it, as a
// move leads from it to the cell).
int on_cell(int cell) { return 2 * cell + 1; }
int past_row_end(int cell) { return 2 * cell; }
bool is_past(int node) { return (node & 1) == 0; }
int node_row(int node) { return is_past(node) ? (cell_of(node) - 1) / COLS + 1 : cell_of(node) / COLS + 1; }
int node_col(int node) { return is_past(node) ? PAST : cell_of(node) % COLS + 1; }
int cell_row(int cell) { return cell / COLS + 1; }
int cell_col(int cell) { return cell % COLS + 1; }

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

Entry make(int cost, int prev, int s, Op op, int crow, int ccol) {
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

// An entry being gone on from, at a node of the pass: its cell p, the
// cursor there, the next cell to paint q (CELLS: none), the node after
// writing p and the cursor then.
struct From {
    int k;
    Entry e;
    int p;
    bool past;
    int row, col;
    int q;
    int row_end;  // the cell after p's row
    int after;
    int arow, acol;
    bool corner;  // p is the screen's last cell on an emulation that may wrap at once
};

// The shortest ways through one pass: from the entries it starts from, over
// the nodes in reading order, each keeping its cheapest entries per SGR
// state, to the entries after which nothing of the pass is left to paint.
// Its entries stay in the arena, linked back to the start of the frame, for
// the passes after it and for the replay.
class PassSearch {
public:
    PassSearch(const EmulationTraits& t, const Profile& profile, const Frame& f, SearchMemory& m)
        : t_(t), rep_(profile.rep && t.rep), f_(f), m_(m) {
        m_.arena.reserve(4 * CELLS);
    }

    // Cells to paint with a glyph, in order, for the states of a blank.
    void glyph_cells(const std::vector<int>* cells) { glyph_cells_ = cells; }

    // Runs one pass from `starts` (entries whose cursor and state it begins
    // from); `ends` gets its ends (entries after which nothing is left to
    // paint).
    void run(const Pass& pass, const std::vector<int>& starts, std::vector<int>& ends);

private:
    Entry& entry(int k) { return m_.arena[idx(k)]; }
    // The first cell to paint from cell i on (i no less than the cell of
    // the node gone through); CELLS: none.
    int next_of(int i);
    void offer(int node, Entry e);
    void states_for(int s, int i, std::vector<int>& out) const;
    // The ways on from an entry, one function each.
    void move_on(const From& h);
    void write(const From& h);
    void repeat(const From& h);
    void erase(const From& h);
    void erase_then_move(const From& h, int s, Op op, int n, int cost, int beyond);

    const EmulationTraits& t_;
    const bool rep_;
    const Frame& f_;
    SearchMemory& m_;
    const std::vector<int>* glyph_cells_ = nullptr;
    // The pass being run.
    const Pass* pass_ = nullptr;
    std::vector<int>* ends_ = nullptr;
    int last_node_ = 0;             // past it only ends lie, and none is needed
    const int* passed_ = nullptr;   // the pass's cells before it are behind
    int now_ = 0;                   // the cell of the node gone through
};

int PassSearch::next_of(int i) {
    while (passed_ != pass_->cells_end && *passed_ < now_) ++passed_;
    const int* at = passed_;
    while (at != pass_->cells_end && *at < i) ++at;
    return at == pass_->cells_end ? CELLS : *at;
}

// Adds a way of reaching `node`, keeping the cheapest per SGR state.
void PassSearch::offer(int node, Entry e) {
    if (node > last_node_) return;
    e.node = node;
    int worst = -1;
    for (int k = m_.head[idx(node)]; k >= 0; k = entry(k).next) {
        Entry& x = entry(k);
        if (x.s == e.s && x.can_rep == e.can_rep) {
            if (e.cost < x.cost) {
                const int link = x.next;
                x = e;
                x.next = link;
            }
            return;
        }
        if (worst < 0 || x.cost > entry(worst).cost) worst = k;
    }
    if (m_.count[idx(node)] >= STATES_PER_CELL) {
        if (entry(worst).cost <= e.cost) return;
        const int link = entry(worst).next;
        entry(worst) = e;
        entry(worst).next = link;
        return;
    }
    e.next = m_.head[idx(node)];
    if (e.next < 0) {
        m_.used.push_back(node);
        m_.frontier.push_back(node);
        std::push_heap(m_.frontier.begin(), m_.frontier.end(), std::greater<>());
    }
    m_.head[idx(node)] = static_cast<int>(m_.arena.size());
    ++m_.count[idx(node)];
    m_.arena.push_back(e);
}

// The states a to-do cell may be written in, from state s: a glyph its
// attribute; a blank s where s has its background, else s's foreground on
// it, and the next glyph's attribute where that has it.
void PassSearch::states_for(int s, int i, std::vector<int>& out) const {
    out.clear();
    if (!f_.blank[i]) {
        out.push_back(f_.attr[i]);
        return;
    }
    const int b = attr_background(f_.attr[i]);
    out.push_back(on_background(s, b));
    if (out[0] == s) return;
    const auto at = std::lower_bound(glyph_cells_->begin(), glyph_cells_->end(), i);
    const int la = at == glyph_cells_->end() ? -1 : f_.attr[*at];
    if (la >= 0 && attr_background(la) == b && la != out[0]) out.push_back(la);
}

void PassSearch::run(const Pass& pass, const std::vector<int>& starts, std::vector<int>& ends) {
    for (const int node : m_.used) {
        m_.head[idx(node)] = -1;
        m_.count[idx(node)] = 0;
    }
    m_.used.clear();
    pass_ = &pass;
    ends_ = &ends;
    ends.clear();
    last_node_ = std::min(NODES - 1, on_cell(pass.last + 1));
    passed_ = pass.cells;
    now_ = 0;

    // Into the pass: its state set (a colour pass), then a move to its first cell.
    for (const int st : starts) {
        const Entry& from = entry(st);
        const int s = pass.fixed != -2 ? pass.fixed : from.s;
        const int r1 = cell_row(pass.first);
        const int c1 = cell_col(pass.first);
        const int cost = from.cost + (s != from.s ? sgr_length(t_, from.s, s) : 0) +
                         move_length(t_, from.crow, from.ccol, r1, c1);
        offer(on_cell(pass.first), make(cost, st, s, MOVE, r1, c1));
    }

    // The nodes reached, cheapest first within each, in order: every
    // way leads to a later node.
    while (!m_.frontier.empty()) {
        std::pop_heap(m_.frontier.begin(), m_.frontier.end(), std::greater<>());
        const int node = m_.frontier.back();
        m_.frontier.pop_back();
        for (int k = m_.head[idx(node)]; k >= 0; k = entry(k).next) {
            From h{};
            h.k = k;
            h.e = entry(k);
            h.p = cell_of(node);
            now_ = h.p;
            h.past = is_past(node);
            h.row = node_row(node);
            h.col = node_col(node);
            h.q = next_of(h.p);
            if (h.q == CELLS) {
                ends.push_back(k);
                continue;
            }
            move_on(h);
            if (h.past) continue;
            h.row_end = (h.p / COLS + 1) * COLS;
            h.after = h.p + 1 == h.row_end ? past_row_end(h.p + 1) : on_cell(h.p + 1);
            h.arow = cell_row(h.p);
            h.acol = h.p % COLS + 2 > COLS ? PAST : h.p % COLS + 2;
            h.corner = !t_.wrap_delayed && h.p == CELLS - 1;
            write(h);
            repeat(h);
            erase(h);
        }
    }
}

// A move to the next cell to paint.
void PassSearch::move_on(const From& h) {
    if (!h.past && h.q <= h.p) return;
    const int cost = h.e.cost + move_length(t_, h.row, h.col, cell_row(h.q), cell_col(h.q));
    offer(on_cell(h.q), make(cost, h.k, h.e.s, MOVE, cell_row(h.q), cell_col(h.q)));
}

// Writing the cell: one to paint in each state it may take; one already
// right again, where a move past it may cost more; a blank over one a later
// pass paints.
void PassSearch::write(const From& h) {
    const int p = h.p;
    const bool corner_blank = h.corner && f_.blank[p];
    auto offer_write = [&](int cost, int s, std::uint8_t glyph, bool can_rep) {
        Entry w = make(cost, h.k, s, WRITE, h.arow, h.acol);
        w.glyph = glyph;
        w.can_rep = can_rep;
        offer(h.after, w);
    };
    if (pass_->todo(p)) {
        if (pass_->fixed != -2) m_.states.assign(1, pass_->fixed);
        else states_for(h.e.s, p, m_.states);
        if (corner_blank) return;
        for (const int s : m_.states)
            offer_write(h.e.cost + sgr_length(t_, h.e.s, s) + f_.glyph_length[f_.glyph[p]], s, f_.glyph[p], rep_);
    } else if (!rep_ && (h.q - p > LONGEST_WRITE_THROUGH || h.q >= h.row_end)) {
        // A move is shorter than writing this many cells again.
    } else if (looks_right(f_, p, h.e.s) && !corner_blank) {
        offer_write(h.e.cost + f_.glyph_length[f_.glyph[p]], h.e.s, f_.glyph[p], rep_);
    } else if (pass_->later(p) && !h.corner) {
        offer_write(h.e.cost + 1, h.e.s, BLANK, false);
    }
}

// REP of the glyph just written: over the whole run it may cover, or up to
// the run's last cell to paint, or to where the next cell to paint is
// straight below (LF).
void PassSearch::repeat(const From& h) {
    if (!h.e.can_rep || h.e.op != WRITE) return;
    const std::uint8_t g = h.e.glyph;
    const int p = h.p;
    int i = p;
    int last = -1;
    for (; i < h.row_end && ((f_.glyph[i] == g && looks_right(f_, i, h.e.s)) || pass_->later(i)); ++i)
        if (pass_->todo(i)) last = i;
    const int below = h.row_end - COLS + next_of(i) % COLS;
    const int stops[] = {i, last + 1, below, below + 1, below - 1};
    for (std::size_t si = 0; si < std::size(stops); ++si) {
        const int stop = stops[si];
        const int n = stop - p;
        if (n < 1 || stop > i || std::find(stops, stops + si, stop) != stops + si) continue;
        const int end = stop == h.row_end ? past_row_end(stop) : on_cell(stop);
        Entry r = make(h.e.cost + csi_length(n), h.k, h.e.s, REP, node_row(end), node_col(end));
        r.n = static_cast<std::uint8_t>(n);
        offer(end, r);
    }
}

// ECH or EL over blanks of one background (and cells a later pass paints),
// then a move to the next cell to paint.
void PassSearch::erase(const From& h) {
    const int p = h.p;
    int b = -1;
    if (pass_->blanks) b = attr_background(pass_->fixed);
    else if (pass_->fixed == -2 && f_.blank[p]) b = attr_background(f_.attr[p]);
    if (b < 0) return;
    int last = -1;
    int i = p;
    for (; i < h.row_end && ((f_.blank[i] && attr_background(f_.attr[i]) == b) || pass_->later(i)); ++i)
        if (pass_->todo(i)) last = i;
    if (last < 0) return;
    const int s = h.e.s >= 0 && attr_background(h.e.s) == b ? h.e.s
                  : pass_->fixed != -2                      ? pass_->fixed
                                                            : on_background(h.e.s, b);
    if (t_.ech) erase_then_move(h, s, ECH, last - p + 1, csi_length(last - p + 1), last + 1);
    if (i == h.row_end) erase_then_move(h, s, EL, 0, 3, h.row_end);
}

void PassSearch::erase_then_move(const From& h, int s, Op op, int n, int cost, int beyond) {
    const int q = next_of(beyond);
    Entry x = make(h.e.cost + sgr_length(t_, h.e.s, s) + cost, h.k, s, op, h.row, h.col);
    x.n = static_cast<std::uint8_t>(n);
    if (q == CELLS) {
        ends_->push_back(static_cast<int>(m_.arena.size()));
        m_.arena.push_back(x);
        return;
    }
    x.cost += move_length(t_, h.row, h.col, cell_row(q), cell_col(q));
    x.crow = static_cast<std::int8_t>(cell_row(q));
    x.ccol = static_cast<std::int8_t>(cell_col(q));
    offer(on_cell(q), x);
}

// The acts of the entries from the start of the frame (entry 0, where the
// cursor stands before them) to `end`.
void acts_of(const std::vector<Entry>& arena, int end, std::vector<Act>& acts) {
    auto entry = [&](int k) -> const Entry& { return arena[idx(k)]; };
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

// The last move, to the cursor (none where it is hidden): a cursor move or
// writing through, the shorter.
int closing_length(const EmulationTraits& t, const Frame& f, int row, int col, int s) {
    if (f.crow == 0) return 0;
    const int move = move_length(t, row, col, f.crow, f.ccol);
    const int written = write_through_length(f, row, col, s);
    return written >= 0 && written < move ? written : move;
}

// Chooses the painting of a frame: from each start, one pass in reading
// order and colour passes in PASS_ORDERS orders at most; keeps the
// shortest.
class Chooser {
public:
    Chooser(const EmulationTraits& t, const Profile& profile, const Frame& f, const int* blanks_on,
            const std::vector<int>* changed, const PaintedTerminal& term, SearchMemory& m)
        : t_(t), rep_(profile.rep && t.rep), f_(f), blanks_on_(blanks_on), changed_(changed), term_(term),
          region_(clears_region(t, term)), m_(m), search_(t, profile, f, m) {
        best_.arena.swap(m.best_arena);
        best_.arena.clear();
        best_.acts.swap(m.best_acts);
        best_.acts.clear();
    }

    Painting choose();

private:
    void from_start(int clear, int blanks_on_clear);
    void try_orders();
    int evaluate(const std::vector<int>* order);

    const EmulationTraits& t_;
    const bool rep_;
    const Frame& f_;
    const int* blanks_on_;
    const std::vector<int>* changed_;
    const PaintedTerminal& term_;
    const bool region_;  // a clear lays the background over the screen alone (ECH)
    SearchMemory& m_;
    PassSearch search_;
    Painting best_;
    // The start being tried.
    int clear_ = -1;
    int clear_s_ = -1;
    int base_ = 0;  // the clear's bytes
    Pass pass_;
};

Painting Chooser::choose() {
    // The clear colour with the most blanks (of as many, the lower colour).
    const int clear = static_cast<int>(std::max_element(blanks_on_, blanks_on_ + 8) - blanks_on_);
    if (term_.known) from_start(-1, 0);
    from_start(clear, blanks_on_[clear]);
    // The runs sent in the order whose moves are shortest.
    acts_of(best_.arena, best_.end, best_.acts);
    m_.runs.apply(t_, best_.acts, best_.row, best_.col);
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
    Groups& g = m_.groups;
    for (const int i : g.todo) m_.rank[idx(i)] = -1;
    group_cells(f_, before, clear < 0 && term_.known ? changed_ : nullptr, g);
    // Every cell to paint costs a byte at least.
    if (best_.cost < NEVER && base_ + static_cast<int>(g.todo.size()) >= best_.cost + best_.after) return;
    search_.glyph_cells(&g.glyph_cells);

    const std::size_t colours = g.blank_groups.size() + g.glyph_groups.size();
    const bool few_colours = colours <= MOST_PASSES;
    if (!few_colours || g.todo.size() < LEAST_FOR_PASSES_ONLY) evaluate(nullptr);
    if (few_colours) try_orders();
}

// Colour passes in PASS_ORDERS orders at most.
void Chooser::try_orders() {
    const Groups& g = m_.groups;
    // One glyph colour or none: one order.
    if (g.glyph_groups.size() <= 1) {
        evaluate(&g.glyph_groups);
        return;
    }
    std::vector<int> glyphs = g.glyph_groups;
    // Seeds: most cells first, first seen first, fewest cells first
    // (with REP the last comes first: a colour painted early may run REP
    // over the cells of the many painted later); then, while the budget
    // lasts, single moves of one colour to another place in the order,
    // kept where they make it shorter.
    std::vector<std::vector<int>> seeds;
    std::stable_sort(glyphs.begin(), glyphs.end(), [&](int a, int b) { return g.members[a] > g.members[b]; });
    seeds.push_back(glyphs);
    std::stable_sort(glyphs.begin(), glyphs.end(), [&](int a, int b) { return g.first_at[a] < g.first_at[b]; });
    seeds.push_back(glyphs);
    std::stable_sort(glyphs.begin(), glyphs.end(), [&](int a, int b) { return g.members[a] < g.members[b]; });
    seeds.insert(rep_ ? seeds.begin() : seeds.end(), glyphs);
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
    const Groups& g = m_.groups;
    std::vector<int>& starts = m_.starts;
    std::vector<int>& ends = m_.ends;
    m_.arena.clear();
    // ANSI.SYS homes the cursor on ED 2, ECMA-48 leaves it: after a plain
    // clear the cursor is taken as not known.
    const bool cleared = clear_ >= 0;
    Entry start = make(base_, -1, cleared ? clear_s_ : term_.attr, MOVE, cleared ? (region_ ? ROWS : 0) : term_.row,
                       cleared ? (region_ ? 1 : 0) : term_.col);
    m_.arena.push_back(start);
    starts.assign(1, 0);
    if (g.todo.empty()) {
        ends = starts;
    } else if (order == nullptr) {
        for (const int i : g.todo) m_.rank[idx(i)] = 0;
        pass_ = Pass{m_.rank.data(), -2, g.todo.front(), g.todo.back(), -2, false, g.todo.data(),
                     g.todo.data() + g.todo.size()};
        search_.run(pass_, starts, ends);
    } else {
        std::vector<int>& seq = m_.seq;
        seq = g.blank_groups;
        seq.insert(seq.end(), order->begin(), order->end());
        int rank_of[GROUPS];
        for (std::size_t r = 0; r < seq.size(); ++r) rank_of[seq[r]] = static_cast<int>(r);
        for (const int i : g.todo) m_.rank[idx(i)] = static_cast<std::int16_t>(rank_of[g.group[idx(i)]]);
        int prev_s = start.s;
        for (std::size_t r = 0; r < seq.size(); ++r) {
            const int k = seq[r];
            pass_ = Pass{m_.rank.data(), static_cast<int>(r), g.first_at[k], g.last_at[k], k, k >= BLANK_GROUPS,
                         g.by_group.data() + g.start[k], g.by_group.data() + g.start[k] + g.members[k]};
            if (k >= BLANK_GROUPS) {
                // A blank pass keeps the foreground, or takes the next
                // pass's where that has the same background.
                const int b = k - BLANK_GROUPS;
                const int next = r + 1 < seq.size() ? seq[r + 1] : -1;
                const bool next_fits = next >= 0 && next < BLANK_GROUPS && attr_background(next) == b;
                pass_.fixed = prev_s >= 0 && attr_background(prev_s) == b ? prev_s
                              : next_fits                                  ? next
                                                                           : on_background(prev_s, b);
            }
            prev_s = pass_.fixed;
            search_.run(pass_, starts, ends);
            starts = ends;
        }
    }
    Painting here;
    int end = -1;
    for (const int e : ends) {
        const Entry& x = m_.arena[idx(e)];
        const int c = x.cost + closing_length(t_, f_, x.crow, x.ccol, x.s);
        const int a = f_.next_attr >= 0 ? sgr_length(t_, x.s, f_.next_attr) : 0;
        if (here.beaten_by(c, a)) here.cost = c, here.after = a, end = e;
    }
    const int cost = here.cost + here.after;
    if (best_.beaten_by(here.cost, here.after)) {
        best_.arena.swap(m_.arena);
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

}  // namespace

int write_through_length(const Frame& f, int r, int c, int s) {
    if (r != f.crow || c == PAST || c >= f.ccol || s < 0) return -1;
    int length = 0;
    for (int i = (r - 1) * COLS + c - 1; i < (r - 1) * COLS + f.ccol - 1; ++i) {
        if (!looks_right(f, i, s)) return -1;
        length += f.glyph_length[f.glyph[i]];
    }
    return length;
}

Painting choose_painting(const EmulationTraits& t, const Profile& profile, const Frame& f, const int* blanks_on,
                         const std::vector<int>* changed, const PaintedTerminal& term, SearchMemory& m) {
    return Chooser(t, profile, f, blanks_on, changed, term, m).choose();
}

void give_back(Painting& painting, SearchMemory& m) {
    m.best_arena.swap(painting.arena);
    m.best_acts.swap(painting.acts);
}

}  // namespace painter
