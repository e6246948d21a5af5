// The renderer, checked by replaying what it sends into a model terminal and
// comparing the model with the screen memory it was given, in every output
// profile.
#include "console/render.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "console/cp437.h"
#include "console/paint.h"
#include "console/screen.h"
#include "support/bound.h"
#include "support/screen_model.h"
#include "screens/images.h"

namespace {

Screen filled(std::uint8_t ch, std::uint8_t attr) {
    Screen s;
    for (int i = 0; i < SCREEN_CELLS; ++i) {
        s[static_cast<std::size_t>(2 * i)] = ch;
        s[static_cast<std::size_t>(2 * i + 1)] = attr;
    }
    return s;
}

Screen image(const std::uint8_t* bytes) {
    Screen s;
    std::memcpy(s.data(), bytes, s.size());
    return s;
}

void put(Screen& s, int x, int y, std::uint8_t ch, std::uint8_t attr) {
    put_cell(s.data(), x, y, ch, attr);
}

// A profile to test and the model terminal that stands for it: BBS terminals
// wrap as soon as the last column is written.
struct ProfileCase {
    std::string name;
    Profile profile;
    ModelOptions model;
};

std::vector<ProfileCase> profile_cases() {
    std::vector<ProfileCase> cases;
    for (const Profile& p : every_profile())
        cases.push_back({profile_name(p), p,
                         {traits(p.charset).utf8, p.emulation == Emulation::ANSI_BBS, true}});
    return cases;
}

const std::vector<ProfileCase> PROFILES = profile_cases();

// Renders one frame into the model and returns its bytes.
std::string show(Renderer& r, ScreenModel& m, const Screen& s, CursorState c) {
    std::string out;
    r.frame(s.data(), c, out);
    m.feed(out);
    return out;
}

// The model shows exactly `s` and `c`, and only blanks outside the screen.
::testing::AssertionResult shows(const ScreenModel& m, const Screen& s, CursorState c, bool shape = true) {
    if (!m.faults.empty()) return ::testing::AssertionFailure() << "fault: " << m.faults[0];
    for (int y = 1; y <= m.rows; ++y) {
        for (int x = 1; x <= m.cols; ++x) {
            const ModelCell& got = m.at(x, y);
            if (x > SCREEN_COLS || y > SCREEN_ROWS) {
                if (got.glyph != U' ') return ::testing::AssertionFailure() << "cell " << x << "," << y << " written";
                continue;
            }
            const ModelCell want = expected_cell(char_at(s.data(), x, y), attr_at(s.data(), x, y), m.options.utf8);
            if (!looks_same(got, want))
                return ::testing::AssertionFailure()
                       << "cell " << x << "," << y << ": U+" << std::hex << static_cast<int>(got.glyph) << std::dec
                       << " " << got.fg << "/" << got.bg << "/" << got.blink << ", want U+" << std::hex
                       << static_cast<int>(want.glyph) << std::dec << " " << want.fg << "/" << want.bg << "/"
                       << want.blink;
        }
    }
    if (m.cursor_visible != c.visible) return ::testing::AssertionFailure() << "cursor visibility differs";
    if (c.visible) {
        if (m.x != c.x || m.y != c.y || m.wrap_pending || m.wrapped)
            return ::testing::AssertionFailure() << "cursor at " << m.x << "," << m.y << " (wrap "
                                                 << m.wrap_pending << m.wrapped << "), want " << c.x << "," << c.y;
        if (shape && m.cursor_shape != 4) return ::testing::AssertionFailure() << "cursor shape " << m.cursor_shape;
    }
    return ::testing::AssertionSuccess();
}

// Every byte the ANSI-BBS profile may send, read by a strict tokenizer:
// glyph bytes 0x20-0xFF but 0x7F (code page 437) or UTF-8 text, CR (or CR
// LF, never a bare LF), and the
// sequences CUP, CUF, CUB, EL, ED 2, SGR with 0, 1, 5, 30-37 and 40-47 only,
// DECAWM and DECTCEM.  Returns what it found first that is none of them.
std::string outside_ansi_bbs(const std::string& bytes, bool utf8) {
    for (std::size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b == '\r') {
            i += bytes.compare(i, 2, "\r\n") == 0 ? 2 : 1;  // CR, or CR LF: never a bare LF
            continue;
        }
        if (b != 0x1b) {
            if (b < 0x20 || b == 0x7f) return "control code " + std::to_string(b);
            if (utf8 && b >= 0x80) {
                std::size_t pos = i;
                char32_t cp = 0;
                if (!next_utf8(bytes, &pos, &cp)) return "invalid UTF-8";
                i = pos;
            } else {
                ++i;
            }
            continue;
        }
        if (i + 1 >= bytes.size() || bytes[i + 1] != '[') return "escape other than CSI";
        std::size_t j = i + 2;
        const bool priv = j < bytes.size() && bytes[j] == '?';
        if (priv) ++j;
        std::string params;
        while (j < bytes.size() && ((bytes[j] >= '0' && bytes[j] <= '9') || bytes[j] == ';')) params += bytes[j++];
        if (j >= bytes.size()) return "torn sequence";
        const char final = bytes[j];
        const std::string seq = bytes.substr(i, j + 1 - i);
        i = j + 1;
        if (priv) {
            if (params != "7" && params != "25") return "private sequence " + seq.substr(1);
            if (final != 'h' && final != 'l') return "private sequence " + seq.substr(1);
            continue;
        }
        std::vector<int> numbers;
        std::string n;
        for (const char c : params + ";") {
            if (c == ';') {
                numbers.push_back(n.empty() ? -1 : std::stoi(n));
                n.clear();
            } else {
                n += c;
            }
        }
        switch (final) {
        case 'H':
            if (numbers.size() > 2) return "CUP " + seq.substr(1);
            break;
        case 'C':
        case 'D':
        case 'K':
            if (numbers.size() != 1 || (final == 'K' && numbers[0] != -1)) return "sequence " + seq.substr(1);
            break;
        case 'J':
            if (params != "2") return "ED " + seq.substr(1);
            break;
        case 'm':
            for (const int p : numbers)
                if (!(p == 0 || p == 1 || p == 5 || (p >= 30 && p <= 37) || (p >= 40 && p <= 47)))
                    return "SGR " + std::to_string(p);
            break;
        default:
            return "sequence " + seq.substr(1);
        }
    }
    return "";
}

// One random change of the kinds a run makes: a typed character, a line of
// text, a menu entry recoloured, a whole new image, a scroll, a cursor move,
// blanks over a stretch (a field or a line cleared).
void change(Screen& s, CursorState& c, std::mt19937& rng) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto byte = [&] { return static_cast<std::uint8_t>(pick(0, 255)); };
    // Attributes come from a few, as on a real screen, so runs of one colour occur.
    static const std::uint8_t attrs[] = {0x07, 0x2A, 0x1F, 0x0A, 0x8C, 0x4E, 0x70, 0xF9};
    auto attr = [&] { return pick(0, 3) == 0 ? byte() : attrs[pick(0, 7)]; };
    switch (pick(0, 9)) {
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
            put(s, x, y, char_at(s.data(), x, y), a);
            put(s, x, y + 1, char_at(s.data(), x, y + 1), 0x07);
        }
        break;
    }
    case 3:
        for (auto& b : s) b = byte();
        break;
    case 4:
        std::memmove(s.data(), s.data() + 2 * SCREEN_COLS, s.size() - 2 * SCREEN_COLS);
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
    case 7: {
        // Blanks, ending at the row's end or not, some with the same
        // character in another colour (only the background shows).
        const int y = pick(1, 25);
        const int x = pick(1, 80);
        const std::uint8_t a = attr();
        const int end = pick(0, 1) ? 80 : std::min(80, x + pick(0, 40));
        for (int i = x; i <= end; ++i) put(s, i, y, pick(0, 5) ? ' ' : 0x00, pick(0, 1) ? a : a ^ 0x0F);
        break;
    }
    case 8: {
        // A run of one glyph, for REP.
        const int y = pick(1, 25);
        const int x = pick(1, 60);
        const std::uint8_t g = pick(0, 1) ? 0xC4 : static_cast<std::uint8_t>(pick(33, 126));
        const std::uint8_t a = attr();
        for (int i = x, n = pick(2, 40); i <= 80 && n > 0; ++i, --n) put(s, i, y, g, a);
        break;
    }
    default:
        break;  // nothing changes
    }
}

// A test for each profile, so that the profiles run side by side.
class EveryProfile : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(EveryProfile, RandomChangesReplayToTheScreenMemory) {
    // An 80x25 terminal catches any scroll or wrap; a larger one catches
    // writes outside the screen and reliance on where column 81 is.
    const int sizes[][2] = {{80, 25}, {100, 30}};
    const ProfileCase& pc = GetParam();
    for (const auto& size : sizes) {
        for (unsigned seed = 1; seed <= 5; ++seed) {
            SCOPED_TRACE("terminal " + std::to_string(size[0]) + "x" + std::to_string(size[1]) + ", seed " +
                         std::to_string(seed));
            std::mt19937 rng(seed);
            ScreenModel m(size[0], size[1], pc.model);
            Renderer r(pc.profile);
            Screen s = filled(' ', 0x07);
            CursorState c{1, 1, false};
            const bool bbs = pc.profile.emulation == Emulation::ANSI_BBS;
            std::string all;
            for (int step = 0; step < 150; ++step) {
                change(s, c, rng);
                if (step % 97 == 96) r.invalidate();
                const std::string out = show(r, m, s, c);
                all += out;
                ASSERT_TRUE(shows(m, s, c, !bbs)) << "after step " << step;
                if (bbs) {
                    ASSERT_EQ(outside_ansi_bbs(out, pc.model.utf8), "") << "after step " << step;
                }
            }
            // The erases and REP were in play.
            const auto sent = [&](const char* final) {
                for (std::size_t at = all.find("\x1b["); at != std::string::npos; at = all.find("\x1b[", at + 1)) {
                    std::size_t end = at + 2;
                    while (end < all.size() && ((all[end] >= '0' && all[end] <= '9') || all[end] == ';')) ++end;
                    if (end < all.size() && all[end] == *final) return true;
                }
                return false;
            };
            EXPECT_TRUE(sent("K"));
            EXPECT_EQ(sent("X"), !bbs);
            EXPECT_EQ(sent("b"), pc.profile.rep);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Renderer, EveryProfile, ::testing::ValuesIn(PROFILES), [](const auto& info) {
    std::string name = info.param.name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

TEST(Renderer, ThePaintersMemoryChangesNoByte) {
    // The same frames painted with the memory kept from frame to frame and
    // with a memory of its own for each: the kept one reads and weighs only
    // the cells that changed, and must miss none.  Small changes, whole new
    // screens, a terminal forgotten and one larger than the screen.
    const std::uint8_t* images[] = {IMAGE_MAIN, IMAGE_GEN, IMAGE_END};
    for (const ProfileCase& pc : PROFILES) {
        SCOPED_TRACE(pc.name);
        std::mt19937 rng(7);
        PaintedTerminal kept_term, fresh_term;
        PaintMemory kept;
        Screen s = image(images[0]);
        CursorState c{20, 9, true};
        for (int step = 0; step < 400; ++step) {
            if (step % 50 == 49) s = image(images[step / 50 % 3]);
            else change(s, c, rng);
            if (step % 97 == 96) kept_term = fresh_term = PaintedTerminal{};
            if (step % 130 == 129) kept_term.larger = fresh_term.larger = !kept_term.larger;
            PaintMemory fresh;
            std::string with_kept, with_fresh;
            paint(pc.profile, s.data(), c.visible ? &c : nullptr, kept_term, kept, with_kept);
            paint(pc.profile, s.data(), c.visible ? &c : nullptr, fresh_term, fresh, with_fresh);
            ASSERT_EQ(with_kept, with_fresh) << "at step " << step;
        }
    }
}

TEST(Renderer, EveryScreenAndTheirSequenceInEveryProfile) {
    // The seven screens one after the other, each with a field typed into
    // and erased again; ANSI-BBS output into a terminal that wraps at once
    // and ignores DECAWM, the worst a BBS terminal does.
    const std::uint8_t* images[] = {IMAGE_MAIN, IMAGE_GEN, IMAGE_MUSIC, IMAGE_CODE, IMAGE_ARTIST, IMAGE_DIST, IMAGE_END};
    for (const ProfileCase& pc : PROFILES) {
        SCOPED_TRACE(pc.name);
        const bool bbs = pc.profile.emulation == Emulation::ANSI_BBS;
        ModelOptions worst = pc.model;
        worst.honours_decawm = !bbs;
        ScreenModel m(80, 25, worst);
        Renderer r(pc.profile);
        for (const std::uint8_t* bytes : images) {
            Screen s = image(bytes);
            std::string out = show(r, m, s, {1, 1, false});
            ASSERT_TRUE(shows(m, s, {1, 1, false}, !bbs));
            for (int x = 20; x < 34; ++x) {
                put(s, x, 9, static_cast<std::uint8_t>('a' + x % 26), 0x0F);
                out += show(r, m, s, {x + 1, 9, true});
                ASSERT_TRUE(shows(m, s, {x + 1, 9, true}, !bbs)) << "typed at " << x;
            }
            for (int x = 33; x >= 28; --x) {
                put(s, x, 9, ' ', 0x0F);
                out += show(r, m, s, {x, 9, true});
                ASSERT_TRUE(shows(m, s, {x, 9, true}, !bbs)) << "erased at " << x;
            }
            if (bbs) {
                EXPECT_EQ(outside_ansi_bbs(out, pc.model.utf8), "");
            }
        }
    }
}

TEST(Renderer, NothingSentIsBelowTheLowerBoundAndTheOnePassOptimumPaintsTheFrame) {
    // Two screens one after the other, a character typed and erased on
    // each, and random changes: each frame's bytes no fewer than the lower
    // bound, and the shortest one-pass painting, replayed from the same
    // state, paints the frame exactly.
    const std::uint8_t* images[] = {IMAGE_MAIN, IMAGE_GEN};
    for (const ProfileCase& pc : PROFILES) {
        SCOPED_TRACE(pc.name);
        ScreenModel m(80, 25, pc.model);
        Renderer r(pc.profile);
        bool known = false;
        auto check = [&](const Screen& s, CursorState c) {
            const BoundFrame bound = one_pass_and_lower_bound(pc.profile, m, known, s.data(), c);
            EXPECT_TRUE(bound.exact);
            EXPECT_LE(bound.lower, static_cast<int>(bound.bytes.size()));
            const std::string out = show(r, m, s, c);
            EXPECT_GE(static_cast<int>(out.size()), bound.lower);
            ASSERT_TRUE(shows(m, s, c, false));
            known = true;
        };
        Screen s{};
        CursorState c{1, 1, false};
        for (const std::uint8_t* bytes : images) {
            s = image(bytes);
            check(s, {1, 1, false});
            put(s, 20, 9, 'k', 0x02);
            check(s, {21, 9, true});
            put(s, 20, 9, ' ', 0x02);
            check(s, {20, 9, true});
        }
        std::mt19937 rng(7);
        for (int step = 0; step < 8; ++step) {
            change(s, c, rng);
            check(s, c);
        }
    }
}

TEST(Renderer, AFormShownWithTheCursorInAGapEndsInTheGapsColour) {
    // The general form after the main screen, the cursor in the handle's gap
    // (row 8 from column 15, green on black): the first character typed there
    // costs only its own byte, in every profile.
    for (const ProfileCase& pc : PROFILES) {
        SCOPED_TRACE(pc.name);
        ScreenModel m(80, 25, pc.model);
        Renderer r(pc.profile);
        show(r, m, image(IMAGE_MAIN), {1, 1, false});
        Screen s = image(IMAGE_GEN);
        ASSERT_EQ(s[static_cast<std::size_t>(2 * cell_index(15, 8) + 1)], 0x02);
        show(r, m, s, {15, 8, true});
        put(s, 15, 8, 'k', 0x02);
        EXPECT_EQ(show(r, m, s, {16, 8, true}), "k");
        EXPECT_TRUE(shows(m, s, {16, 8, true}, pc.profile.emulation == Emulation::XTERM));
    }
}

TEST(Renderer, FirstFrameClearsAndDrawsWhatIsNotBlank) {
    for (const ProfileCase& pc : PROFILES) {
        SCOPED_TRACE(pc.name);
        ScreenModel m(100, 30, pc.model);
        Renderer r(pc.profile);
        // A screen with no blank, and one that is all blanks but one cell.
        const Screen full = filled('#', 0x1E);
        const std::string out = show(r, m, full, {1, 1, false});
        EXPECT_EQ(out.substr(0, 6), "\x1b[?25l");
        EXPECT_NE(out.find("\x1b[2J"), std::string::npos);
        EXPECT_EQ(m.glyphs, 2000);
        EXPECT_TRUE(shows(m, full, {1, 1, false}));

        Screen empty = filled(' ', 0x17);
        put(empty, 5, 5, 'x', 0x17);
        r.invalidate();
        show(r, m, empty, {1, 1, false});
        EXPECT_EQ(m.glyphs, 2001) << "a clear to blue, then the one glyph";
        EXPECT_TRUE(shows(m, empty, {1, 1, false}));
    }
}

TEST(Renderer, OnALargerTerminalTheRestKeepsItsOwnColours) {
    // Told the terminal is larger, a clear lays the screen's background on
    // the screen's cells only.
    ScreenModel m(100, 30);
    Renderer r;
    r.terminal_size(100, 30);
    Screen s = filled(' ', 0x17);
    put(s, 80, 25, 'x', 0x1F);
    show(r, m, s, {3, 3, true});
    EXPECT_TRUE(shows(m, s, {3, 3, true}));
    for (int y = 1; y <= 30; ++y)
        for (int x = y <= 25 ? 81 : 1; x <= 100; ++x)
            ASSERT_EQ(m.at(x, y).bg, 49) << x << "," << y;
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

    // A blank that only changes its foreground shows no change: nothing is sent.
    Screen blanks = filled(' ', 0x07);
    show(r, m, blanks, {1, 1, false});
    put(blanks, 10, 10, ' ', 0x0C);
    EXPECT_EQ(show(r, m, blanks, {1, 1, false}), "");
}

TEST(Renderer, NoByteReachesTheTerminalAsAControlCode) {
    // Every byte in every position of a row, in a few attributes; the model
    // faults on any C0 or C1 code where a character is drawn.
    for (const ProfileCase& pc : PROFILES) {
        for (const std::uint8_t attr : {0x07, 0x8F, 0x70}) {
            SCOPED_TRACE(pc.name);
            ScreenModel m(80, 25, pc.model);
            Renderer r(pc.profile);
            Screen s = filled(' ', attr);
            for (int i = 0; i < 2000; ++i) s[static_cast<std::size_t>(i * 2)] = static_cast<std::uint8_t>(i % 256);
            show(r, m, s, {1, 1, false});
            EXPECT_TRUE(shows(m, s, {1, 1, false}));
        }
    }
}

TEST(Renderer, LastColumnOfTheLastRowNeverScrolls) {
    for (const ProfileCase& pc : PROFILES) {
        SCOPED_TRACE(pc.name);
        const bool bbs = pc.profile.emulation == Emulation::ANSI_BBS;
        ScreenModel m(80, 25, pc.model);
        Renderer r(pc.profile);
        Screen s = filled(' ', 0x07);
        show(r, m, s, {1, 1, false});
        // The corner alone, then with the visible cursor left on it, then the
        // corner and the cell after it in reading order (the top left).
        put(s, 80, 25, 0xDB, 0x4F);
        show(r, m, s, {1, 1, false});
        EXPECT_TRUE(shows(m, s, {1, 1, false}));
        put(s, 80, 25, 0xDC, 0x4F);
        show(r, m, s, {80, 25, true});
        EXPECT_TRUE(shows(m, s, {80, 25, true}, !bbs));
        put(s, 80, 25, 'x', 0x07);
        put(s, 1, 1, 'y', 0x07);
        put(s, 80, 24, 'z', 0x07);
        put(s, 1, 25, 'w', 0x07);
        show(r, m, s, {1, 25, true});
        EXPECT_TRUE(shows(m, s, {1, 25, true}, !bbs));
    }
}

TEST(Renderer, ABlankCornerIsErasedNotWrittenOnABbsTerminal) {
    // A terminal that wraps at once and ignores DECAWM scrolls when the last
    // cell is written; a blank there in another background is erased.
    ScreenModel m(80, 25, {false, true, false});
    Renderer r({Emulation::ANSI_BBS, Charset::CP437, false});
    Screen s = filled(' ', 0x07);
    show(r, m, s, {1, 1, false});
    for (const std::uint8_t bg : {0x40, 0x10, 0x70}) {
        put(s, 80, 25, ' ', bg);
        put(s, 79, 25, 'q', bg | 0x0F);
        show(r, m, s, {1, 1, false});
        EXPECT_TRUE(shows(m, s, {1, 1, false}, false));
    }
}

TEST(Renderer, ColourCodesAreTheShortestFromTheTerminalsColours) {
    // Two adjacent cells: the bytes between their glyphs are the SGR that
    // takes the first cell's attribute to the second's.
    struct Case {
        Emulation emulation;
        std::uint8_t from, to;
        const char* sgr;
    };
    constexpr Emulation X = Emulation::XTERM;
    constexpr Emulation B = Emulation::ANSI_BBS;
    const Case cases[] = {
        // emulation from  to    codes between
        {X, 0x07, 0x07, ""},
        {X, 0x07, 0x01, "\x1b[34m"},             // PC blue is ANSI 4
        {X, 0x07, 0x04, "\x1b[31m"},             // PC red is ANSI 1
        {X, 0x07, 0x03, "\x1b[36m"},             // PC cyan is ANSI 6
        {X, 0x07, 0x06, "\x1b[33m"},             // PC brown is ANSI 3
        {X, 0x07, 0x0C, "\x1b[91m"},             // bright red: 90-97, not bold
        {X, 0x07, 0x17, "\x1b[44m"},             // background only
        {X, 0x07, 0x2A, "\x1b[92;42m"},
        {X, 0x07, 0x87, "\x1b[5m"},              // blink only
        {X, 0x87, 0x07, "\x1b[25m"},
        {X, 0x9F, 0x2A, "\x1b[0;92;42m"},        // a reset is shorter than 92;42;25
        {X, 0x9F, 0x97, "\x1b[37m"},
        {B, 0x07, 0x0C, "\x1b[1;31m"},           // bright: SGR 1 and 30-37
        {B, 0x0C, 0x04, "\x1b[0;31;40m"},        // only a reset ends bright
        {B, 0x0C, 0x09, "\x1b[34m"},             // still bright
        {B, 0x07, 0x87, "\x1b[5m"},
        {B, 0x87, 0x07, "\x1b[0;37;40m"},        // only a reset ends blink
        {B, 0x9F, 0x2A, "\x1b[0;1;32;42m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.from) << " -> " << int(c.to));
        const Profile profile{c.emulation, Charset::UTF8, false};
        ScreenModel m(80, 25, {true, c.emulation == B, true});
        Renderer r(profile);
        // The terminal's colours are the first cell's once it is drawn.
        Screen s = filled(' ', 0x07);
        put(s, 10, 5, 'a', c.from);
        show(r, m, s, {1, 1, false});
        put(s, 11, 5, 'b', c.to);
        EXPECT_EQ(show(r, m, s, {1, 1, false}), std::string(c.sgr) + "b");
        EXPECT_TRUE(shows(m, s, {1, 1, false}));
    }
}

TEST(Renderer, CursorMovesAreTheShortest) {
    struct Case {
        Emulation emulation;
        int from_x, from_y, to_x, to_y;
        const char* bytes;
    };
    constexpr Emulation X = Emulation::XTERM;
    constexpr Emulation B = Emulation::ANSI_BBS;
    const Case cases[] = {
        // emulation from   to       bytes
        {X, 10, 5, 10, 5, ""},
        {X, 10, 5, 10, 6, "\n"},
        {X, 10, 5, 10, 8, "\n\n\n"},
        {X, 10, 5, 10, 15, "\x1b[10B"},
        {X, 50, 5, 50, 4, "\x1b[A"},
        {X, 10, 5, 9, 5, "\b"},
        {X, 10, 5, 7, 5, "\b\b\b"},
        {X, 40, 5, 30, 5, "\x1b[10D"},
        {X, 10, 5, 1, 5, "\r"},
        {X, 10, 5, 1, 6, "\r\n"},
        {X, 10, 5, 11, 5, " "},                  // the blank in between, written again
        {X, 10, 5, 20, 5, "\x1b[10C"},
        {X, 70, 15, 2, 16, "\r\n\x1b[C"},      // as short as LF and CHA
        {X, 12, 15, 5, 16, "\n\x1b[7D"},
        {X, 70, 5, 3, 6, "\n\x1b[3G"},         // LF and CHA, shorter than CUP
        {X, 60, 5, 5, 5, "\x1b[5G"},            // CHA, shorter than CUB 55 or CR and CUF 4
        {X, 10, 5, 40, 20, "\x1b[20;40H"},
        {X, 40, 20, 1, 1, "\x1b[H"},
        {B, 10, 5, 10, 6, "\x1b[6;10H"},         // no LF, no CUD
        {B, 50, 5, 50, 4, "\x1b[4;50H"},         // no CUU
        {B, 10, 5, 9, 5, "\x1b[D"},              // no BS
        {B, 10, 5, 1, 5, "\r"},
        {B, 10, 5, 11, 5, " "},
        {B, 40, 5, 30, 5, "\x1b[10D"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from_x << "," << c.from_y << " -> " << c.to_x << "," << c.to_y);
        ScreenModel m(80, 25, {true, c.emulation == B, true});
        Renderer r({c.emulation, Charset::UTF8, false});
        const Screen s = filled(' ', 0x07);
        show(r, m, s, {c.from_x, c.from_y, true});
        EXPECT_EQ(show(r, m, s, {c.to_x, c.to_y, true}), c.bytes);
        EXPECT_TRUE(shows(m, s, {c.to_x, c.to_y, true}, c.emulation == X));
    }
}

TEST(Renderer, ChoosesTheShorterMeans) {
    // Each case: a screen shown, a change, and what the change's bytes must
    // be (or hold), each a means no other beats there.
    struct Case {
        const char* name;
        Profile profile;
        void (*change)(Screen&);
        const char* bytes;
    };
    const Profile xterm{};
    const Profile rep{Emulation::XTERM, Charset::UTF8, true};
    const Profile bbs{Emulation::ANSI_BBS, Charset::CP437, false};
    const Case cases[] = {
        // name                          profile change                                                bytes
        {"one unchanged cell written",   xterm, [](Screen& s) { put(s, 10, 3, 'a', 0x07); put(s, 12, 3, 'b', 0x07); }, "\x1b[3;10Ha.b"},
        {"ECH over a run of blanks",     xterm, [](Screen& s) { for (int x = 10; x < 40; ++x) put(s, x, 3, ' ', 0x07); }, "\x1b[3;10H\x1b[30X"},
        {"EL to the row's end",          xterm, [](Screen& s) { for (int x = 10; x <= 80; ++x) put(s, x, 3, ' ', 0x07); }, "\x1b[3;10H\x1b[K"},
        {"EL on ANSI-BBS, no ECH",       bbs,   [](Screen& s) { for (int x = 10; x <= 80; ++x) put(s, x, 3, ' ', 0x07); }, "\x1b[3;10H\x1b[K"},
        {"REP where allowed",            rep,   [](Screen& s) { for (int x = 10; x < 40; ++x) put(s, x, 3, 'a', 0x07); }, "\x1b[3;10Ha\x1b[29b"},
        {"a blank keeps the foreground", xterm, [](Screen& s) { put(s, 10, 3, ' ', 0x17); put(s, 11, 3, 'a', 0x07); }, "\x1b[3;10H\x1b[44m \x1b[40ma"},
        {"two columns, each down it",    xterm, [](Screen& s) { for (int y = 3; y <= 6; ++y) put(s, 2, y, 'a', 0x07), put(s, 79, y, 'b', 0x07); },
                                         "\x1b[3;2Ha\n\ba\n\ba\n\ba\x1b[3;79Hb\n\bb\n\bb\n\bb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenModel m(80, 25, {c.profile.charset == Charset::UTF8, c.profile.emulation == Emulation::ANSI_BBS, true});
        Renderer r(c.profile);
        Screen s = filled('.', 0x07);
        show(r, m, s, {1, 1, false});
        c.change(s);
        EXPECT_EQ(show(r, m, s, {1, 1, false}), c.bytes);
        EXPECT_TRUE(shows(m, s, {1, 1, false}, false));
    }
}

TEST(Renderer, LeaveKeepsTheScreenAndPutsTheCursorBelowIt) {
    for (const ProfileCase& pc : PROFILES) {
        SCOPED_TRACE(pc.name);
        const bool bbs = pc.profile.emulation == Emulation::ANSI_BBS;
        ScreenModel m(100, 30, pc.model);
        Renderer r(pc.profile);
        Screen s = filled('#', 0x1E);
        std::string out = show(r, m, s, {5, 5, true});
        EXPECT_EQ(out.find("\x1b[?7l") == 0, bbs) << "wrap off first on ANSI-BBS, never on xterm";
        EXPECT_FALSE(m.autowrap && bbs);
        out.clear();
        r.leave(out);
        m.feed(out);
        EXPECT_TRUE(m.faults.empty()) << m.faults[0];
        EXPECT_EQ(m.x, 1);
        EXPECT_EQ(m.y, 26);
        EXPECT_TRUE(m.cursor_visible);
        EXPECT_TRUE(m.autowrap);
        EXPECT_EQ(m.cursor_shape, 0) << "the terminal's own shape";
        EXPECT_EQ(m.fg, 39);
        EXPECT_EQ(m.bg, 49);
        EXPECT_EQ(m.row(25).substr(0, 80), std::string(80, '#'));
        if (bbs) {
            EXPECT_EQ(outside_ansi_bbs(out, pc.model.utf8), "");
        }
    }
}

}  // namespace
