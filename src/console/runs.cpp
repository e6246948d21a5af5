// SPDX-License-Identifier: MIT
#include "console/runs.h"

#include <algorithm>
#include <iterator>
#include <numeric>

namespace painter {

namespace {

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


}  // namespace

bool RunOrder::disjoint(const std::vector<Act>& acts, std::size_t from, std::size_t to) {
    bool apart = true;
    for (std::size_t n = from; n < to && apart; ++n) {
        const int first = (acts[n].row - 1) * COLS + acts[n].col - 1;
        for (int i = first; i < first + cells(acts[n]); ++i) {
            std::uint64_t& word = touched_[idx(i / 64)];
            const std::uint64_t bit = std::uint64_t{1} << (i % 64);
            if (word & bit) apart = false;
            word |= bit;
        }
    }
    std::fill(touched_.begin(), touched_.end(), 0);
    return apart;
}

void RunOrder::mark(int j, bool on) {
    const Run& r = runs_[idx(j)];
    std::uint64_t* w = &left_[idx(2 * (r.row - 1))];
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
        const std::uint64_t* w = &left_[idx(2 * (r - 1))];
        const int cols[] = {first_col_from(w, 1), last_col_before(w, col), col <= COLS ? first_col_from(w, col) : 0};
        for (std::size_t k = 0; k < std::size(cols); ++k) {
            const int c = cols[k];
            if (c == 0 || std::find(cols, cols + k, c) != cols + k) continue;
            keep({length_(row, col, r, c), rank + c, start_at_[idx((r - 1) * COLS + c - 1)]});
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
    after_.resize(idx(m) + 1);
    for (int e = 0; e <= m; ++e) {
        if (e < m) mark(e, false);  // not its own
        auto& near = after_[idx(e)];
        const int n = cheapest(end_row(e), end_col(e), NEIGHBOURS, near.data());
        for (int k = n; k < NEIGHBOURS; ++k) near[idx(k)] = {0, 0, NONE};
        if (e < m) mark(e, true);
    }
    before_at_.assign(idx(m) + 1, 0);
    for (const auto& near : after_)
        for (const Reach& j : near)
            if (j.run != NONE) ++before_at_[idx(j.run) + 1];
    std::partial_sum(before_at_.begin(), before_at_.end(), before_at_.begin());
    before_.resize(idx(before_at_.back()));
    filled_.assign(before_at_.begin(), before_at_.end() - 1);
    for (int e = 0; e <= m; ++e)
        for (const Reach& j : after_[idx(e)])
            if (j.run != NONE) before_[idx(filled_[idx(j.run)]++)] = e;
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
            for (const Reach& j : after_[idx(a)])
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
    place_.resize(idx(m));
    into_.resize(idx(m));
    // The run at index k of the order: the cursor before the group before
    // the first, none after the last.
    auto at = [&](int k) { return k < 0 ? origin() : k < m ? order_[idx(k)] : NONE; };
    auto into = [&](int b) { return b == NONE ? 0 : into_[idx(b)]; };
    for (int k = 0; k < m; ++k) {
        place_[idx(at(k))] = k;
        into_[idx(at(k))] = link(at(k - 1), at(k));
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
                for (int k = before_at_[idx(x)]; k < before_at_[idx(x) + 1]; ++k) {
                    const int p = before_[idx(k)];
                    const int j = p == origin() ? 0 : place_[idx(p)] + 1;
                    if (j < i || j > i + len) weigh(j, link(p, x), link(y, at(j)));
                }
                for (const Reach& q : after_[idx(y)]) {
                    if (q.run == NONE) continue;
                    const int j = place_[idx(q.run)];
                    if (j < i || j > i + len) weigh(j, link(at(j - 1), x), q.cost);
                }
                if (to < 0) continue;
                const int q = at(to);
                if (b != NONE) into_[idx(b)] = ab;
                into_[idx(x)] = px;
                if (q != NONE) into_[idx(q)] = yq;
                const auto chain = order_.begin() + i;
                const int lo = std::min(i, to), hi = std::max(i + len, to);
                if (to < i) std::rotate(order_.begin() + to, chain, chain + len);
                else std::rotate(chain, chain + len, order_.begin() + to);
                for (int k = lo; k < hi; ++k) place_[idx(at(k))] = k;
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
                start_at_[idx((runs_[j].row - 1) * COLS + runs_[j].col - 1)] = static_cast<int>(j);
            if (runs_.size() > 2) find_neighbours();
            nearest_first();
            if (runs_.size() > 2) move_chains();
        }
        for (const int r : order_) {
            const Run& run = runs_[idx(r)];
            sorted_.insert(sorted_.end(), acts.begin() + run.first, acts.begin() + run.last);
        }
        row = sorted_.back().erow;
        col = sorted_.back().ecol;
        from = to;
    }
    acts.swap(sorted_);
}

}  // namespace painter
