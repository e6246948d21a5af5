// The console's rules, checked on the in-memory terminal.
#include "console/console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "console/keys.h"
#include "support/memory_terminal.h"

namespace {

// `text` followed by blanks to a whole row of glyphs.
std::string row_of(std::string_view text) {
    int glyphs = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++glyphs;
    return std::string(text) + std::string(static_cast<std::size_t>(SCREEN_COLS - glyphs), ' ');
}

const std::string BLANK_ROW = row_of("");

std::uint8_t attr_at(const Console& con, int x, int y) { return ::attr_at(con.screen(), x, y); }

std::uint8_t char_at(const Console& con, int x, int y) { return ::char_at(con.screen(), x, y); }

// Fills the screen with `ch` in attribute `attr`.
void fill(Console& con, std::uint8_t ch, std::uint8_t attr) {
    for (int i = 0; i < SCREEN_BYTES; i += 2) {
        con.screen()[i] = ch;
        con.screen()[i + 1] = attr;
    }
}

// ---- start --------------------------------------------------------------

TEST(Start, BlankScreenCursorTopLeftLightGrey) {
    MemoryTerminal term;
    Console con(term);
    for (int y = 1; y <= SCREEN_ROWS; ++y) EXPECT_EQ(screen_row(con.screen(), y), BLANK_ROW) << y;
    EXPECT_EQ(con.wherex(), 1);
    EXPECT_EQ(con.wherey(), 1);
    EXPECT_EQ(con.attribute(), 0x07);
    EXPECT_TRUE(con.cursor_visible());
}

// ---- colours ------------------------------------------------------------

enum class Call { TEXTCOLOR, TEXTBACKGROUND };

struct ColourCase {
    const char* name;
    std::uint8_t before;  // attribute set up first
    Call call;
    int c;
    std::uint8_t after;
};

class Colours : public testing::TestWithParam<ColourCase> {};

TEST_P(Colours, SetTheirBitsOnly) {
    const ColourCase& k = GetParam();
    MemoryTerminal term;
    Console con(term);
    // Set up `before`: foreground bits and blink, then background bits.
    con.textcolor(k.before & 0x8F);
    con.textbackground((k.before >> 4) & 0x07);
    ASSERT_EQ(con.attribute(), k.before);
    if (k.call == Call::TEXTCOLOR)
        con.textcolor(k.c);
    else
        con.textbackground(k.c);
    EXPECT_EQ(con.attribute(), k.after);
}

INSTANTIATE_TEST_SUITE_P(
    Console, Colours,
    testing::Values(
        // name                     before  call                  c      after
        ColourCase{"ColorKeepsBackground",   0x17, Call::TEXTCOLOR,      14,    0x1E},
        ColourCase{"ColorBright",            0x07, Call::TEXTCOLOR,      15,    0x0F},
        ColourCase{"ColorBlink",             0x40, Call::TEXTCOLOR,      0x82,  0xC2},
        ColourCase{"ColorClearsBlink",       0xCE, Call::TEXTCOLOR,      0x01,  0x41},
        ColourCase{"ColorIgnoresBits456",    0x07, Call::TEXTCOLOR,      0x7A,  0x0A},
        ColourCase{"ColorIgnoresHighBits",   0x30, Call::TEXTCOLOR,      0x105, 0x35},
        ColourCase{"BackgroundKeepsFgBlink", 0x8E, Call::TEXTBACKGROUND, 4,     0xCE},
        ColourCase{"BackgroundToBlack",      0x7F, Call::TEXTBACKGROUND, 0,     0x0F},
        ColourCase{"BackgroundLowBitsOnly",  0x02, Call::TEXTBACKGROUND, 0x0D,  0x52},
        ColourCase{"BackgroundWhite",        0x00, Call::TEXTBACKGROUND, 7,     0x70}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- gotoxy -------------------------------------------------------------

struct GotoCase {
    int x, y;          // asked for
    int to_x, to_y;    // where the cursor ends, starting from (10, 10)
};

class Gotoxy : public testing::TestWithParam<GotoCase> {};

TEST_P(Gotoxy, MovesOnScreenIgnoresOffScreen) {
    const GotoCase& k = GetParam();
    MemoryTerminal term;
    Console con(term);
    con.gotoxy(10, 10);
    con.gotoxy(static_cast<unsigned char>(k.x), static_cast<unsigned char>(k.y));
    EXPECT_EQ(con.wherex(), k.to_x);
    EXPECT_EQ(con.wherey(), k.to_y);
}

INSTANTIATE_TEST_SUITE_P(
    Console, Gotoxy,
    testing::Values(
        //       x    y    to_x to_y
        GotoCase{1,   1,   1,   1},
        GotoCase{80,  25,  80,  25},
        GotoCase{80,  1,   80,  1},
        GotoCase{1,   25,  1,   25},
        GotoCase{0,   5,   10,  10},
        GotoCase{5,   0,   10,  10},
        GotoCase{81,  5,   10,  10},
        GotoCase{5,   26,  10,  10},
        GotoCase{255, 255, 10,  10},
        GotoCase{0,   0,   10,  10}));

// ---- putch --------------------------------------------------------------

struct PutchCase {
    const char* name;
    int x, y;       // cursor before
    int code;
    int to_x, to_y; // cursor after
    int bells;
    const char* row;  // the cursor's row (y) afterwards, text before the blanks
};

class Putch : public testing::TestWithParam<PutchCase> {};

TEST_P(Putch, Codes) {
    const PutchCase& k = GetParam();
    MemoryTerminal term;
    Console con(term);
    con.gotoxy(1, static_cast<unsigned char>(k.y));
    con.cprintf("abc");
    con.textcolor(14);
    con.textbackground(1);
    con.gotoxy(static_cast<unsigned char>(k.x), static_cast<unsigned char>(k.y));
    con.putch(k.code);
    EXPECT_EQ(con.wherex(), k.to_x);
    EXPECT_EQ(con.wherey(), k.to_y);
    EXPECT_EQ(term.bells, k.bells);
    EXPECT_EQ(screen_row(con.screen(), k.y), row_of(k.row));
    for (int y = 1; y <= SCREEN_ROWS; ++y)
        if (y != k.y) {
            EXPECT_EQ(screen_row(con.screen(), y), BLANK_ROW) << y;
        }
}

INSTANTIATE_TEST_SUITE_P(
    Console, Putch,
    testing::Values(
        // name           x   y   code  to_x to_y bells row
        PutchCase{"Bell",          3,  5,  7,    3,   5,   1,    "abc"},
        PutchCase{"BackInRow",     3,  5,  8,    2,   5,   0,    "abc"},
        PutchCase{"BackAtColumn1", 1,  5,  8,    1,   5,   0,    "abc"},
        PutchCase{"LineFeed",      3,  5,  10,   3,   6,   0,    "abc"},
        PutchCase{"Return",        3,  5,  13,   1,   5,   0,    "abc"},
        PutchCase{"Letter",        2,  5,  'X',  3,   5,   0,    "aXc"},
        PutchCase{"Tab",           4,  5,  9,    5,   5,   0,    "abc\u25CB"},
        PutchCase{"Esc",           4,  5,  27,   5,   5,   0,    "abc\u2190"},
        PutchCase{"Nul",           2,  5,  0,    3,   5,   0,    "a c"},
        PutchCase{"HighByte",      4,  5,  0xDB, 5,   5,   0,    "abc\u2588"},
        PutchCase{"CodeAbove255",  4,  5,  0x141, 5,  5,   0,    "abcA"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Putch, StoresTheCurrentAttribute) {
    MemoryTerminal term;
    Console con(term);
    con.textcolor(0x8C);
    con.textbackground(2);
    con.gotoxy(7, 3);
    con.putch('Q');
    EXPECT_EQ(char_at(con, 7, 3), 'Q');
    EXPECT_EQ(attr_at(con, 7, 3), 0xAC);
    EXPECT_EQ(attr_at(con, 8, 3), 0x07);
}

TEST(Putch, WrapsPastColumn80) {
    MemoryTerminal term;
    Console con(term);
    con.gotoxy(79, 4);
    con.cprintf("ABC");
    EXPECT_EQ(screen_row(con.screen(), 4), row_of(std::string(78, ' ') + "AB"));
    EXPECT_EQ(screen_row(con.screen(), 5), row_of("C"));
    EXPECT_EQ(con.wherex(), 2);
    EXPECT_EQ(con.wherey(), 5);
}

TEST(Putch, ColumnEightyThenCursorOnNextRow) {
    MemoryTerminal term;
    Console con(term);
    con.gotoxy(80, 1);
    con.putch('Z');
    EXPECT_EQ(con.wherex(), 1);
    EXPECT_EQ(con.wherey(), 2);
}

// Below row 25, whether by a line feed or a character in column 80: the
// screen moves up one row and the new bottom row is blank in the current
// attribute.
struct ScrollCase {
    const char* name;
    int x;       // column on row 25
    int code;
    int to_x;
    const char* row24;  // afterwards
};

class Scroll : public testing::TestWithParam<ScrollCase> {};

TEST_P(Scroll, BelowRow25) {
    const ScrollCase& k = GetParam();
    MemoryTerminal term;
    Console con(term);
    for (int y = 1; y <= SCREEN_ROWS; ++y) {
        con.gotoxy(1, static_cast<unsigned char>(y));
        con.cprintf("row %d", y);
    }
    con.textcolor(15);
    con.textbackground(4);
    con.gotoxy(static_cast<unsigned char>(k.x), 25);
    con.putch(k.code);
    EXPECT_EQ(screen_row(con.screen(), 1), row_of("row 2"));
    EXPECT_EQ(screen_row(con.screen(), 23), row_of("row 24"));
    EXPECT_EQ(screen_row(con.screen(), 24), row_of(k.row24));
    EXPECT_EQ(screen_row(con.screen(), 25), BLANK_ROW);
    for (int x = 1; x <= SCREEN_COLS; ++x) EXPECT_EQ(attr_at(con, x, 25), 0x4F) << x;
    EXPECT_EQ(attr_at(con, 1, 24), 0x07);
    EXPECT_EQ(con.wherex(), k.to_x);
    EXPECT_EQ(con.wherey(), 25);
}

INSTANTIATE_TEST_SUITE_P(
    Console, Scroll,
    testing::Values(
        // name       x   code  to_x row24
        ScrollCase{"LineFeed", 7,  10,   7,   "row 25"},
        ScrollCase{"Wrap",     80, '!',  1,
                   "row 25                                                                         !"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Putch, ReturnAndLineFeedOnTheBottomRow) {
    MemoryTerminal term;
    Console con(term);
    con.gotoxy(1, 25);
    con.cprintf("one\r\ntwo\r\nthree");
    EXPECT_EQ(screen_row(con.screen(), 23), row_of("one"));
    EXPECT_EQ(screen_row(con.screen(), 24), row_of("two"));
    EXPECT_EQ(screen_row(con.screen(), 25), row_of("three"));
}

// ---- cprintf ------------------------------------------------------------

TEST(Cprintf, SavedAsLine) {
    MemoryTerminal term;
    Console con(term);
    con.gotoxy(1, 23);
    const int n = con.cprintf("Your application was saved as %13s\n", "HANDLE.APP");
    EXPECT_EQ(n, 44);
    EXPECT_EQ(screen_row(con.screen(), 23), row_of("Your application was saved as    HANDLE.APP"));
    // "\n" is code 10: one row down, same column.
    EXPECT_EQ(con.wherex(), 44);
    EXPECT_EQ(con.wherey(), 24);
}

struct FormatCase {
    const char* name;
    int (*print)(Console&);
    std::string shown;   // row 2 from column 1
    int count;
};

class Cprintf : public testing::TestWithParam<FormatCase> {};

TEST_P(Cprintf, FormatsAsPrintf) {
    MemoryTerminal term;
    Console con(term);
    con.gotoxy(1, 2);
    EXPECT_EQ(GetParam().print(con), GetParam().count);
    EXPECT_EQ(screen_row(con.screen(), 2), row_of(GetParam().shown));
}

INSTANTIATE_TEST_SUITE_P(
    Console, Cprintf,
    testing::Values(
        // name          print                                                                  shown on row 2      count
        FormatCase{"Padded",      [](Console& c) { return c.cprintf("[%13s]", "AB.APP"); },              "[       AB.APP]",   15},
        FormatCase{"Exact",       [](Console& c) { return c.cprintf("[%13s]", "ABCDEFGH.APP"); },        "[ ABCDEFGH.APP]",   15},
        FormatCase{"Truncated",   [](Console& c) { return c.cprintf("[%.3s]", "ABCDEF"); },              "[ABC]",             5},
        FormatCase{"LeftAligned", [](Console& c) { return c.cprintf("[%-5s]", "ab"); },                  "[ab   ]",           7},
        FormatCase{"Numbers",     [](Console& c) { return c.cprintf("%d %03d %x %c", -7, 5, 255, 'q'); }, "-7 005 ff q",       11},
        FormatCase{"Percent",     [](Console& c) { return c.cprintf("100%%"); },                         "100%",              4},
        FormatCase{"Empty",       [](Console& c) { return c.cprintf("%s", ""); },                        "",                  0},
        FormatCase{"Long",        [](Console& c) { return c.cprintf("%s", std::string(90, 'x').c_str()); },
                                                                                                          std::string(80, 'x'), 90}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- cgets ----------------------------------------------------------------

// A buffer with the limit byte set and every other byte marked, so stray
// writes show.
std::vector<char> field_buffer(int limit) {
    std::vector<char> buf(static_cast<std::size_t>(limit) + 8, '#');
    buf[0] = static_cast<char>(limit);
    return buf;
}

// Types `keys` into a field of `limit` at column x, row y; the field's buffer
// afterwards.
std::vector<char> type_into_field(MemoryTerminal& term, Console& con, std::string_view keys, int x, int y,
                                  int limit) {
    term.type(keys);
    con.gotoxy(static_cast<unsigned char>(x), static_cast<unsigned char>(y));
    std::vector<char> buf = field_buffer(limit);
    con.cgets(buf);
    return buf;
}

struct CgetsCase {
    const char* name;
    int limit;
    std::vector<int> keys;   // ends with 13
    std::string stored;
    const char* row;         // row 5 afterwards; the field starts at column 10
    int to_x, to_y;          // cursor afterwards
    int bells;
};

class Cgets : public testing::TestWithParam<CgetsCase> {};

TEST_P(Cgets, StoresEchoesAndErases) {
    const CgetsCase& k = GetParam();
    MemoryTerminal term;
    term.queue(k.keys);
    Console con(term);
    con.gotoxy(10, 5);
    std::vector<char> buf = field_buffer(k.limit);
    char* text = con.cgets(buf);

    EXPECT_EQ(term.keys_left(), 0u);
    EXPECT_EQ(text, buf.data() + 2);
    EXPECT_EQ(static_cast<unsigned char>(buf[0]), k.limit);
    EXPECT_EQ(static_cast<unsigned char>(buf[1]), k.stored.size());
    EXPECT_EQ(std::string(buf.data() + 2, k.stored.size()), k.stored);
    EXPECT_EQ(buf[2 + k.stored.size()], '\0');
    // Nothing is written past the room the limit gives (limit - 1 characters
    // and the zero byte).
    for (std::size_t i = std::max(k.limit + 2, 3); i < buf.size(); ++i) EXPECT_EQ(buf[i], '#') << i;

    EXPECT_EQ(screen_row(con.screen(), 5), row_of(std::string(9, ' ') + k.row));
    EXPECT_EQ(con.wherex(), k.to_x);
    EXPECT_EQ(con.wherey(), k.to_y);
    EXPECT_EQ(term.bells, k.bells);
}

INSTANTIATE_TEST_SUITE_P(
    Console, Cgets,
    testing::Values(
        // name               limit keys                                   stored   row     to_x to_y bells
        CgetsCase{"Typed",              10, {'a', 'b', 'c', 13},                     "abc",   "abc",  13, 5, 0},
        CgetsCase{"EnterOnly",          10, {13},                                    "",      "",     10, 5, 0},
        CgetsCase{"DropBeyondLimit",    4,  {'a', 'b', 'c', 'd', 'e', 13},           "abc",   "abc",  13, 5, 0},
        CgetsCase{"DropThenErase",      4,  {'a', 'b', 'c', 'd', 8, 'x', 13},        "abx",   "abx",  13, 5, 0},
        CgetsCase{"LimitOne",           1,  {'a', 'b', 13},                          "",      "",     10, 5, 0},
        CgetsCase{"LimitZero",          0,  {'a', 13},                               "",      "",     10, 5, 0},
        CgetsCase{"Backspace",          10, {'a', 'b', 'c', 8, 13},                  "ab",    "ab",   12, 5, 0},
        CgetsCase{"EraseAll",           10, {'a', 'b', 8, 8, 8, 13},                 "",      "",     10, 5, 0},
        CgetsCase{"EraseThenType",      10, {'a', 'b', 'c', 8, 8, 'x', 13},          "ax",    "ax",   12, 5, 0},
        CgetsCase{"LeftArrowErases",    10, {'a', 'b', 0, SCAN_LEFT, 13},            "a",     "a",    11, 5, 0},
        CgetsCase{"EraseAtStart",       10, {8, 0, SCAN_LEFT, 'a', 13},              "a",     "a",    11, 5, 0},
        CgetsCase{"OtherExtendedKeys",  10, {'a', 0, SCAN_UP, 0, SCAN_RIGHT, 0, SCAN_DELETE,
                                             0, SCAN_HOME, 0, SCAN_F1, 0, SCAN_CTRL_2, 'b', 13},
                                                                                     "ab",    "ab",   12, 5, 0},
        CgetsCase{"ExtendedAtLimit",    3,  {'a', 'b', 0, SCAN_LEFT, 'c', 13},       "ac",    "ac",   12, 5, 0},
        // Control codes are stored and counted and written with putch.
        CgetsCase{"TabEscCtrlC",        10, {9, 27, 3, 13},                          "\t\x1b\x03",
                                                                                              "\u25CB\u2190\u2665",
                                                                                                      13, 5, 0},
        CgetsCase{"CtrlGRings",         10, {'a', 7, 'b', 13},                       "a\ab",  "ab",   12, 5, 1},
        CgetsCase{"CtrlGCounts",        3,  {7, 7, 'a', 13},                         "\a\a",  "",     10, 5, 2},
        // A character the screen cannot hold rings the bell and is not stored,
        // full gap or not.
        CgetsCase{"NoGlyphRings",       10, {'a', KEY_NO_GLYPH, 'b', 13},            "ab",    "ab",   12, 5, 1},
        CgetsCase{"NoGlyphOnly",        10, {KEY_NO_GLYPH, KEY_NO_GLYPH, 13},        "",      "",     10, 5, 2},
        CgetsCase{"NoGlyphAtLimit",     3,  {'a', 'b', KEY_NO_GLYPH, 13},            "ab",    "ab",   12, 5, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Cgets, CtrlJPutsTheRestOneRowDown) {
    MemoryTerminal term;
    Console con(term);
    const std::vector<char> buf = type_into_field(term, con, "ab\ncd\r", 10, 5, 20);
    EXPECT_EQ(buf[1], 5);
    EXPECT_EQ(std::string(buf.data() + 2), "ab\ncd");
    EXPECT_EQ(screen_row(con.screen(), 5), row_of("         ab"));
    EXPECT_EQ(screen_row(con.screen(), 6), row_of("           cd"));
    EXPECT_EQ(con.wherex(), 14);
    EXPECT_EQ(con.wherey(), 6);
}

// A limit larger than the buffer given: cgets stores what the buffer holds
// with its count and zero byte, typed and pasted alike, and writes nothing
// past it.
TEST(Cgets, KeepsWithinABufferShorterThanItsLimit) {
    for (const int pasted : {0, KEY_PASTED}) {
        SCOPED_TRACE(pasted ? "pasted" : "typed");
        MemoryTerminal term;
        std::vector<int> keys;
        for (char c = 'a'; c <= 'z'; ++c) keys.push_back(c | pasted);
        keys.push_back(13);
        term.queue(keys);
        Console con(term);
        con.gotoxy(10, 5);
        std::vector<char> guarded(16, '#');
        guarded[0] = static_cast<char>(73);
        const std::span<char> buffer(guarded.data(), 8);
        const char* text = con.cgets(buffer);
        EXPECT_EQ(std::string(text), "abcde");
        EXPECT_EQ(guarded[1], 5);
        EXPECT_EQ(std::string(guarded.data() + 8, 8), "########");
        EXPECT_EQ(screen_row(con.screen(), 5), row_of(std::string(9, ' ') + "abcde"));
    }
}

// Erase writes 8, blank, 8: the blank is in the current attribute, and the
// cells after it are untouched.
TEST(Cgets, EraseLeavesABlankInTheCurrentAttribute) {
    MemoryTerminal term;
    Console con(term);
    fill(con, '.', 0x4F);
    con.textcolor(10);
    con.textbackground(1);
    type_into_field(term, con, "abc\b\r", 10, 5, 10);
    EXPECT_EQ(screen_row(con.screen(), 5),
              ".........ab ....................................................................");
    EXPECT_EQ(attr_at(con, 11, 5), 0x1A);
    EXPECT_EQ(attr_at(con, 12, 5), 0x1A);
    EXPECT_EQ(attr_at(con, 13, 5), 0x4F);
    EXPECT_EQ(attr_at(con, 9, 5), 0x4F);
}

// A field that wrapped: 8 does not go back over the row end, so erasing the
// character in column 80 from column 1 of the next row blanks column 1 and
// leaves the character on view, though it is no longer stored.
TEST(Cgets, EraseAfterWrapCannotReachBackOverTheRowEnd) {
    MemoryTerminal term;
    Console con(term);
    const std::vector<char> buf = type_into_field(term, con, "abc\b\b\r", 79, 5, 10);
    EXPECT_EQ(std::string(buf.data() + 2), "a");
    EXPECT_EQ(screen_row(con.screen(), 5), row_of(std::string(78, ' ') + "ab"));
    EXPECT_EQ(screen_row(con.screen(), 6), BLANK_ROW);
    EXPECT_EQ(con.wherex(), 1);
    EXPECT_EQ(con.wherey(), 6);
}

TEST(Cgets, ShowsTheScreenWhileWaiting) {
    MemoryTerminal term;
    term.type("x");
    Console con(term);
    con.gotoxy(3, 2);
    std::vector<char> buf = field_buffer(10);
    EXPECT_THROW(con.cgets(buf), TerminalClosed);
    // The last key was awaited with the echoed x on view.
    EXPECT_EQ(term.row(2), row_of("  x"));
    EXPECT_EQ(term.cursor.x, 4);
    EXPECT_EQ(term.cursor.y, 2);
}

// ---- getch ----------------------------------------------------------------

TEST(Getch, ExtendedKeyIsZeroThenScanCodeWithoutEcho) {
    MemoryTerminal term;
    term.queue({0, SCAN_UP, KEY_NO_GLYPH, 'a', 27});
    Console con(term);
    EXPECT_EQ(con.getch(), 0);
    EXPECT_EQ(con.getch(), SCAN_UP);
    EXPECT_EQ(con.getch(), 'a');
    EXPECT_EQ(con.getch(), 27);
    EXPECT_EQ(screen_row(con.screen(), 1), BLANK_ROW);
    EXPECT_EQ(con.wherex(), 1);
}

TEST(Getch, OutputIsOnViewWhenAKeyIsAwaited) {
    MemoryTerminal term;
    term.queue({13});
    Console con(term);
    con.gotoxy(5, 7);
    con.cursoff();
    con.cprintf("Hi");
    con.getch();
    EXPECT_EQ(term.row(7), row_of("    Hi"));
    EXPECT_EQ(term.cursor.x, 7);
    EXPECT_EQ(term.cursor.y, 7);
    EXPECT_FALSE(term.cursor.visible);
}

// ---- screen memory --------------------------------------------------------

TEST(ScreenMemory, WritingItLeavesCursorAndColours) {
    MemoryTerminal term;
    Console con(term);
    con.gotoxy(12, 9);
    con.textcolor(3);
    std::uint8_t image[SCREEN_BYTES];
    for (int i = 0; i < SCREEN_BYTES; i += 2) {
        image[i] = static_cast<std::uint8_t>('A' + (i / 2) % 26);
        image[i + 1] = 0x1F;
    }
    std::memcpy(con.screen(), image, SCREEN_BYTES);
    EXPECT_EQ(con.wherex(), 12);
    EXPECT_EQ(con.wherey(), 9);
    EXPECT_EQ(con.attribute(), 0x03);
    EXPECT_EQ(screen_row(con.screen(), 1),
              "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZAB");
    con.putch('!');
    EXPECT_EQ(screen_row(con.screen(), 9),
              "QRSTUVWXYZA!CDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQR");
    EXPECT_EQ(attr_at(con, 12, 9), 0x03);
    EXPECT_EQ(attr_at(con, 13, 9), 0x1F);
}

// ---- cursor shape -----------------------------------------------------------

TEST(Cursor, OffSets0x30InTheStartLine) {
    MemoryTerminal term;
    Console con(term);
    const std::uint8_t start = con.cursor_start();
    con.cursoff();
    EXPECT_EQ(con.cursor_start(), start | 0x30);
    EXPECT_FALSE(con.cursor_visible());
    con.cursoff();
    EXPECT_EQ(con.cursor_start(), start | 0x30);
}

TEST(Cursor, OnIsAlwaysFromLine12) {
    MemoryTerminal term;
    Console con(term);
    con.cursoff();
    con.curson();
    EXPECT_EQ(con.cursor_start(), 12);
    EXPECT_TRUE(con.cursor_visible());
    con.cursoff();
    EXPECT_EQ(con.cursor_start(), 12 | 0x30);
    con.curson();
    EXPECT_EQ(con.cursor_start(), 12);
}

TEST(Cursor, VisibilityReachesTheTerminal) {
    MemoryTerminal term;
    Console con(term);
    con.cursoff();
    con.present();
    EXPECT_FALSE(term.cursor.visible);
    con.curson();
    con.present();
    EXPECT_TRUE(term.cursor.visible);
    EXPECT_EQ(term.presents, 2);
}

}  // namespace
