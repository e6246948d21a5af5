// The renderer, checked by replaying what it sends into a model terminal and
// comparing the model with the screen memory it was given.
#include "console/render.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "console/cp437.h"
#include "console/screen.h"
#include "screen_model.h"

namespace {

Screen filled(std::uint8_t ch, std::uint8_t attr) {
    Screen s;
    for (int i = 0; i < SCREEN_BYTES; i += 2) {
        s[i] = ch;
        s[i + 1] = attr;
    }
    return s;
}

void put(Screen& s, int x, int y, std::uint8_t ch, std::uint8_t attr) {
    s[2 * cell_index(x, y)] = ch;
    s[2 * cell_index(x, y) + 1] = attr;
}

// Renders one frame into the model and returns its bytes.
std::string show(Renderer& r, ScreenModel& m, const Screen& s, CursorState c) {
    std::string out;
    r.frame(s.data(), c, out);
    m.feed(out);
    return out;
}

// The model shows exactly `s` and `c`, and nothing outside the 80x25 screen.
::testing::AssertionResult shows(const ScreenModel& m, const Screen& s, CursorState c) {
    if (!m.faults.empty()) return ::testing::AssertionFailure() << "fault: " << m.faults[0];
    for (int y = 1; y <= m.rows; ++y) {
        for (int x = 1; x <= m.cols; ++x) {
            const ModelCell& got = m.at(x, y);
            ModelCell want{};
            if (x <= SCREEN_COLS && y <= SCREEN_ROWS) {
                const int at = 2 * cell_index(x, y);
                want = expected_cell(s[at], s[at + 1]);
            }
            if (got.glyph != want.glyph || got.fg != want.fg || got.bg != want.bg || got.blink != want.blink)
                return ::testing::AssertionFailure()
                       << "cell " << x << "," << y << ": U+" << std::hex << static_cast<int>(got.glyph) << std::dec
                       << " " << got.fg << "/" << got.bg << "/" << got.blink << ", want U+" << std::hex
                       << static_cast<int>(want.glyph) << std::dec << " " << want.fg << "/" << want.bg << "/"
                       << want.blink;
        }
    }
    if (m.cursor_visible != c.visible) return ::testing::AssertionFailure() << "cursor visibility differs";
    if (c.visible) {
        if (m.x != c.x || m.y != c.y || m.wrap_pending)
            return ::testing::AssertionFailure() << "cursor at " << m.x << "," << m.y << " (wrap "
                                                 << m.wrap_pending << "), want " << c.x << "," << c.y;
        if (m.cursor_shape != 4) return ::testing::AssertionFailure() << "cursor shape " << m.cursor_shape;
    }
    return ::testing::AssertionSuccess();
}

// One random change of the kinds a run makes: a typed character, a line of
// text, a menu entry recoloured, a whole new image, a scroll, a cursor move.
void change(Screen& s, CursorState& c, std::mt19937& rng) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto byte = [&] { return static_cast<std::uint8_t>(pick(0, 255)); };
    // Attributes come from a few, as on a real screen, so runs of one colour occur.
    static const std::uint8_t attrs[] = {0x07, 0x2A, 0x1F, 0x0A, 0x8C, 0x4E, 0x70, 0xF9};
    auto attr = [&] { return pick(0, 3) == 0 ? byte() : attrs[pick(0, 7)]; };
    switch (pick(0, 7)) {
    case 0:
        put(s, pick(1, 80), pick(1, 25), byte(), attr());
        break;
    case 1: {
        const int y = pick(1, 25);
        const int x = pick(1, 80);
        const std::uint8_t a = attr();
        const int end = std::min(80, x + pick(0, 30));
        for (int i = x; i <= end; ++i) put(s, i, y, static_cast<std::uint8_t>(pick(32, 126)), a);
        break;
    }
    case 2: {
        const int y = pick(1, 24);
        const std::uint8_t a = attr();
        for (int x = 33; x < 50; ++x) {
            put(s, x, y, s[2 * cell_index(x, y)], a);
            put(s, x, y + 1, s[2 * cell_index(x, y + 1)], 0x07);
        }
        break;
    }
    case 3:
        for (auto& b : s) b = byte();
        break;
    case 4:
        std::memmove(s.data(), s.data() + 2 * SCREEN_COLS, SCREEN_BYTES - 2 * SCREEN_COLS);
        for (int x = 1; x <= 80; ++x) put(s, x, 25, ' ', attr());
        break;
    case 5:
        c.x = pick(1, 80);
        c.y = pick(1, 25);
        c.visible = pick(0, 3) != 0;
        break;
    case 6:
        for (int i = 0; i < 40; ++i) put(s, pick(1, 80), pick(1, 25), byte(), attr());
        break;
    default:
        break;  // nothing changes
    }
}

TEST(Renderer, RandomChangesReplayToTheScreenMemory) {
    // An 80x25 terminal catches any scroll or wrap; a larger one catches
    // writes outside the screen and reliance on where column 81 is.
    const int sizes[][2] = {{80, 25}, {100, 30}};
    for (const auto& size : sizes) {
        for (unsigned seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE("terminal " + std::to_string(size[0]) + "x" + std::to_string(size[1]) + ", seed " +
                         std::to_string(seed));
            std::mt19937 rng(seed);
            ScreenModel m(size[0], size[1]);
            Renderer r;
            Screen s = filled(' ', 0x07);
            CursorState c{1, 1, false};
            for (int step = 0; step < 200; ++step) {
                change(s, c, rng);
                if (step % 97 == 96) r.invalidate();
                show(r, m, s, c);
                ASSERT_TRUE(shows(m, s, c)) << "after step " << step;
            }
        }
    }
}

TEST(Renderer, FirstFrameClearsAndDrawsEveryCell) {
    ScreenModel m(100, 30);
    Renderer r;
    const Screen s = filled(' ', 0x07);
    const std::string out = show(r, m, s, {1, 1, false});
    EXPECT_EQ(out.substr(0, 17), "\x1b[?25l\x1b[0m\x1b[H\x1b[2J");
    EXPECT_EQ(m.glyphs, SCREEN_CELLS);
    EXPECT_TRUE(shows(m, s, {1, 1, false}));

    // After invalidate() the same screen is drawn whole again.
    r.invalidate();
    show(r, m, s, {1, 1, false});
    EXPECT_EQ(m.glyphs, 2 * SCREEN_CELLS);
    EXPECT_TRUE(shows(m, s, {1, 1, false}));
}

TEST(Renderer, SendsOnlyTheCellsThatChanged) {
    ScreenModel m(80, 25);
    Renderer r;
    Screen s = filled(0xB0, 0x1E);
    show(r, m, s, {1, 1, false});
    EXPECT_EQ(show(r, m, s, {1, 1, false}), "") << "an unchanged frame sends nothing";

    const int before = m.glyphs;
    put(s, 40, 12, 'A', 0x1E);
    put(s, 3, 20, 'B', 0x1E);
    show(r, m, s, {1, 1, false});
    EXPECT_EQ(m.glyphs - before, 2);
    EXPECT_TRUE(shows(m, s, {1, 1, false}));
}

TEST(Renderer, NoByteReachesTheTerminalAsAControlCode) {
    // Every byte in every position of a row, in a few attributes; the model
    // faults on any C0 or C1 code where a character is drawn.
    for (const std::uint8_t attr : {0x07, 0x8F, 0x70}) {
        ScreenModel m(80, 25);
        Renderer r;
        Screen s = filled(' ', attr);
        for (int i = 0; i < SCREEN_CELLS; ++i) s[i * 2] = static_cast<std::uint8_t>(i % 256);
        show(r, m, s, {1, 1, false});
        EXPECT_TRUE(shows(m, s, {1, 1, false}));
    }
    // Nor is any glyph of the table a control code.
    for (int b = 0; b < 256; ++b) {
        const char32_t g = CP437[b];
        EXPECT_FALSE(g < 0x20 || g == 0x7f || (g >= 0x80 && g <= 0x9f)) << "byte " << b;
    }
}

TEST(Renderer, LastColumnOfTheLastRowNeverScrolls) {
    ScreenModel m(80, 25);
    Renderer r;
    Screen s = filled(' ', 0x07);
    show(r, m, s, {1, 1, false});
    // The corner alone, then with the visible cursor left on it, then the
    // corner and the cell after it in reading order (the top left).
    put(s, 80, 25, 0xDB, 0x4F);
    show(r, m, s, {1, 1, false});
    EXPECT_TRUE(shows(m, s, {1, 1, false}));
    put(s, 80, 25, 0xDC, 0x4F);
    show(r, m, s, {80, 25, true});
    EXPECT_TRUE(shows(m, s, {80, 25, true}));
    put(s, 80, 25, 'x', 0x07);
    put(s, 1, 1, 'y', 0x07);
    put(s, 80, 24, 'z', 0x07);
    put(s, 1, 25, 'w', 0x07);
    show(r, m, s, {1, 25, true});
    EXPECT_TRUE(shows(m, s, {1, 25, true}));
}

TEST(Renderer, ColourCodesAreTheShortestFromTheTerminalsColours) {
    // Two adjacent cells: the bytes between their glyphs are the SGR that
    // takes the first cell's attribute to the second's.
    struct Case {
        std::uint8_t from, to;
        const char* sgr;
    };
    const Case cases[] = {
        // from  to    codes between
        {0x07, 0x07, ""},
        {0x07, 0x01, "\x1b[34m"},             // PC blue is ANSI 4
        {0x07, 0x04, "\x1b[31m"},             // PC red is ANSI 1
        {0x07, 0x03, "\x1b[36m"},             // PC cyan is ANSI 6
        {0x07, 0x06, "\x1b[33m"},             // PC brown is ANSI 3
        {0x07, 0x0C, "\x1b[91m"},             // bright red: 90-97, not bold
        {0x07, 0x17, "\x1b[44m"},             // background only
        {0x07, 0x2A, "\x1b[92;42m"},
        {0x07, 0x87, "\x1b[5m"},              // blink only
        {0x87, 0x07, "\x1b[25m"},
        {0x9F, 0x2A, "\x1b[0;92;42m"},        // a reset is shorter than 92;42;25
        {0x9F, 0x97, "\x1b[37m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.from) << " -> " << int(c.to));
        ScreenModel m(80, 25);
        Renderer r;
        Screen s = filled(' ', 0x07);
        show(r, m, s, {1, 1, false});
        put(s, 10, 5, 'a', c.from);
        put(s, 11, 5, 'b', c.to);
        // Make the terminal's colours those of the first cell before it.
        put(s, 9, 5, ' ', c.from);
        const std::string out = show(r, m, s, {1, 1, false});
        const auto a = out.find('a');
        ASSERT_NE(a, std::string::npos);
        EXPECT_EQ(out.substr(a + 1, out.size() - a - 2), c.sgr);
        EXPECT_TRUE(shows(m, s, {1, 1, false}));
    }
}

TEST(Renderer, CursorMovesAreTheShortest) {
    struct Case {
        int from_x, from_y, to_x, to_y;
        const char* bytes;
    };
    const Case cases[] = {
        // from    to       bytes
        {10, 5, 10, 5, ""},
        {10, 5, 10, 6, "\n"},
        {10, 5, 10, 8, "\n\n\n"},
        {10, 5, 10, 15, "\x1b[10B"},
        {50, 5, 50, 4, "\x1b[A"},
        {10, 5, 9, 5, "\b"},
        {10, 5, 7, 5, "\b\b\b"},
        {40, 5, 30, 5, "\x1b[10D"},
        {10, 5, 1, 5, "\r"},
        {10, 5, 1, 6, "\r\n"},
        {10, 5, 11, 5, " "},                  // the blank in between, written again
        {10, 5, 20, 5, "\x1b[10C"},
        {70, 15, 2, 16, "\r\n\x1b[C"},
        {12, 15, 5, 16, "\n\x1b[7D"},
        {70, 5, 3, 6, "\x1b[6;3H"},
        {10, 5, 40, 20, "\x1b[20;40H"},
        {40, 20, 1, 1, "\x1b[H"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from_x << "," << c.from_y << " -> " << c.to_x << "," << c.to_y);
        ScreenModel m(80, 25);
        Renderer r;
        const Screen s = filled(' ', 0x07);
        show(r, m, s, {c.from_x, c.from_y, true});
        EXPECT_EQ(show(r, m, s, {c.to_x, c.to_y, true}), c.bytes);
        EXPECT_TRUE(shows(m, s, {c.to_x, c.to_y, true}));
    }
}

TEST(Renderer, WritesThroughAShortGapInTheSameColours) {
    ScreenModel m(80, 25);
    Renderer r;
    Screen s = filled('.', 0x07);
    show(r, m, s, {1, 1, false});
    put(s, 10, 3, 'a', 0x07);
    put(s, 12, 3, 'b', 0x07);
    const std::string out = show(r, m, s, {1, 1, false});
    EXPECT_EQ(out.substr(out.size() - 3), "a.b") << "one unchanged cell is cheaper to write than CUF";
    EXPECT_TRUE(shows(m, s, {1, 1, false}));
}

TEST(Renderer, LeaveKeepsTheScreenAndPutsTheCursorBelowIt) {
    ScreenModel m(100, 30);
    Renderer r;
    Screen s = filled('#', 0x1E);
    show(r, m, s, {5, 5, true});
    std::string out;
    r.leave(out);
    m.feed(out);
    EXPECT_TRUE(m.faults.empty()) << m.faults[0];
    EXPECT_EQ(m.x, 1);
    EXPECT_EQ(m.y, 26);
    EXPECT_TRUE(m.cursor_visible);
    EXPECT_EQ(m.cursor_shape, 0) << "the terminal's own shape";
    EXPECT_EQ(m.fg, 39);
    EXPECT_EQ(m.bg, 49);
    EXPECT_EQ(m.row(25).substr(0, 80), std::string(80, '#'));
}

}  // namespace
