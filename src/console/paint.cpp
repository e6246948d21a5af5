// SPDX-License-Identifier: MIT
// Painting proper (console/paint.h): the frame read against the one before,
// the cells to paint grouped by colour, the painting the search chooses
// (console/search.h) sent.
#include "console/paint.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "console/cp437.h"
#include "console/painting.h"
#include "console/search.h"

using namespace painter;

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
    SearchMemory search;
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

namespace painter {

void group_cells(const Frame& f, const PaintedTerminal& before, const std::vector<int>* cells, Groups& g) {
    for (const int i : g.todo) g.group[idx(i)] = -1;
    for (const int k : g.blank_groups) g.members[k] = 0;
    for (const int k : g.glyph_groups) g.members[k] = 0;
    g.todo.clear();
    g.by_group.clear();
    g.blank_groups.clear();
    g.glyph_groups.clear();
    g.glyph_cells.clear();
    auto take = [&](int i) {
        if (shows_right(f, before, i)) return;
        g.todo.push_back(i);
        g.group[idx(i)] =
            static_cast<std::int16_t>(f.blank[i] ? BLANK_GROUPS + attr_background(f.attr[i]) : f.attr[i]);
    };
    if (cells) {
        for (const int i : *cells) take(i);
    } else {
        for (int i = 0; i < CELLS; ++i) take(i);
    }
    for (const int i : g.todo) {
        const int k = g.group[idx(i)];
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
    for (const int i : g.todo) g.by_group[idx(fill[g.group[idx(i)]]++)] = i;
    for (const int i : g.todo)
        if (!f.blank[i]) g.glyph_cells.push_back(i);
}

}  // namespace painter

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
            const char32_t g = CP437[idx(b)];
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
            if (std::memcmp(video + w, m.video.data() + w, idx(n)) == 0) {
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
                if (ch == m.video[idx(2 * i)] && at == m.video[idx(2 * i + 1)])
                    continue;
                if (f.blank[i]) --m.blanks_on[attr_background(f.attr[i])];
            }
            f.glyph[i] = utf8 ? (ch == 0x00 ? BLANK : ch) : cp437_stream_byte(ch);
            f.attr[i] = at;
            f.blank[i] = f.glyph[i] == BLANK;
            if (f.blank[i]) ++m.blanks_on[attr_background(at)];
            m.video[idx(2 * i)] = ch;
            m.video[idx(2 * i + 1)] = at;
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
        if (written >= 0 && written < move_length(t, r, c, f.crow, f.ccol)) {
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
    Painting best = choose_painting(t, profile, m.frame, m.blanks_on, m.painted ? &m.changed : nullptr, term, m.search);
    m.painted = false;
    replay(t, traits(profile.charset).utf8, m.frame, best, clears_region(t, term), term, out);
    m.painted = true;
    give_back(best, m.search);
}
