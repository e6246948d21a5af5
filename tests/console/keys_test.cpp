// The key decoder: terminal bytes and their arrival times in, PC key codes out.
#include "console/keys.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Codes = std::vector<int>;

// Feeds every byte of `bytes` at time `at_ms` and returns the codes they give.
Codes feed(KeyDecoder& d, std::string_view bytes, std::int64_t at_ms = 0) {
    Codes out;
    for (unsigned char b : bytes) d.feed(b, at_ms, out);
    return out;
}

Codes tick(KeyDecoder& d, std::int64_t at_ms) {
    Codes out;
    d.tick(at_ms, out);
    return out;
}

// ---- single bytes -------------------------------------------------------

struct ByteCase {
    const char* name;
    std::string bytes;
    Codes codes;
};

class PlainBytes : public testing::TestWithParam<ByteCase> {};

TEST_P(PlainBytes, GiveTheirCodeAtOnce) {
    KeyDecoder d;
    EXPECT_EQ(feed(d, GetParam().bytes), GetParam().codes);
    EXPECT_EQ(d.deadline(), -1);
    EXPECT_EQ(tick(d, 10'000), Codes{});
}

INSTANTIATE_TEST_SUITE_P(
    Keys, PlainBytes,
    testing::Values(
        // name            bytes                 codes
        ByteCase{"Letter",       "a",                  {'a'}},
        ByteCase{"Space",        " ",                  {' '}},
        ByteCase{"Tilde",        "~",                  {'~'}},
        ByteCase{"Brackets",     "[O]",                {'[', 'O', ']'}},
        ByteCase{"Word",         "Handle1",            {'H', 'a', 'n', 'd', 'l', 'e', '1'}},
        ByteCase{"Return",       "\r",                 {13}},
        ByteCase{"CtrlJ",        "\n",                 {10}},
        ByteCase{"Delete",       "\x7f",               {8}},
        ByteCase{"Backspace",    "\b",                 {8}},
        ByteCase{"Tab",          "\t",                 {9}},
        ByteCase{"CtrlC",        "\x03",               {3}},
        ByteCase{"CtrlS",        "\x13",               {19}},
        ByteCase{"CtrlQ",        "\x11",               {17}},
        ByteCase{"CtrlZ",        "\x1a",               {26}},
        ByteCase{"CtrlBackslash", "\x1c",              {28}},
        ByteCase{"CtrlG",        "\x07",               {7}},
        ByteCase{"CtrlA",        "\x01",               {1}},
        ByteCase{"CtrlUnderscore", "\x1f",             {31}},
        ByteCase{"Nul",          std::string(1, '\0'), {0, SCAN_CTRL_2}},
        ByteCase{"NulThenLetter", std::string("\0H", 2), {0, SCAN_CTRL_2, 'H'}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- extended keys ------------------------------------------------------

struct KeyCase {
    const char* name;
    const char* bytes;
    int scan;
};

class ExtendedKeys : public testing::TestWithParam<KeyCase> {};

// The key is complete at its last byte: no waiting for the Esc delay, nothing
// left pending, and the byte after it is a key of its own.
TEST_P(ExtendedKeys, GiveZeroThenScanCode) {
    KeyDecoder d;
    EXPECT_EQ(feed(d, GetParam().bytes), (Codes{0, GetParam().scan}));
    EXPECT_EQ(d.deadline(), -1);
    EXPECT_EQ(feed(d, "z"), Codes{'z'});
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ExtendedKeys,
    testing::Values(
        // name                bytes              scan code
        KeyCase{"UpCsi",             "\x1b[A",          SCAN_UP},
        KeyCase{"DownCsi",           "\x1b[B",          SCAN_DOWN},
        KeyCase{"RightCsi",          "\x1b[C",          SCAN_RIGHT},
        KeyCase{"LeftCsi",           "\x1b[D",          SCAN_LEFT},
        KeyCase{"UpSs3",             "\x1bOA",          SCAN_UP},
        KeyCase{"DownSs3",           "\x1bOB",          SCAN_DOWN},
        KeyCase{"RightSs3",          "\x1bOC",          SCAN_RIGHT},
        KeyCase{"LeftSs3",           "\x1bOD",          SCAN_LEFT},
        KeyCase{"HomeCsiH",          "\x1b[H",          SCAN_HOME},
        KeyCase{"EndCsiF",           "\x1b[F",          SCAN_END},
        KeyCase{"HomeSs3H",          "\x1bOH",          SCAN_HOME},
        KeyCase{"EndSs3F",           "\x1bOF",          SCAN_END},
        KeyCase{"HomeVt220",         "\x1b[1~",         SCAN_HOME},
        KeyCase{"EndVt220",          "\x1b[4~",         SCAN_END},
        KeyCase{"HomeRxvt",          "\x1b[7~",         SCAN_HOME},
        KeyCase{"EndRxvt",           "\x1b[8~",         SCAN_END},
        KeyCase{"Insert",            "\x1b[2~",         SCAN_INSERT},
        KeyCase{"Delete",            "\x1b[3~",         SCAN_DELETE},
        KeyCase{"PgUp",              "\x1b[5~",         SCAN_PGUP},
        KeyCase{"PgDn",              "\x1b[6~",         SCAN_PGDN},
        KeyCase{"F1Ss3",             "\x1bOP",          SCAN_F1},
        KeyCase{"F2Ss3",             "\x1bOQ",          SCAN_F2},
        KeyCase{"F3Ss3",             "\x1bOR",          SCAN_F3},
        KeyCase{"F4Ss3",             "\x1bOS",          SCAN_F4},
        KeyCase{"F1Tilde",           "\x1b[11~",        SCAN_F1},
        KeyCase{"F2Tilde",           "\x1b[12~",        SCAN_F2},
        KeyCase{"F3Tilde",           "\x1b[13~",        SCAN_F3},
        KeyCase{"F4Tilde",           "\x1b[14~",        SCAN_F4},
        KeyCase{"F5",                "\x1b[15~",        SCAN_F5},
        KeyCase{"F6",                "\x1b[17~",        SCAN_F6},
        KeyCase{"F7",                "\x1b[18~",        SCAN_F7},
        KeyCase{"F8",                "\x1b[19~",        SCAN_F8},
        KeyCase{"F9",                "\x1b[20~",        SCAN_F9},
        KeyCase{"F10",               "\x1b[21~",        SCAN_F10},
        KeyCase{"F11",               "\x1b[23~",        SCAN_F11},
        KeyCase{"F12",               "\x1b[24~",        SCAN_F12},
        KeyCase{"F1Linux",           "\x1b[[A",         SCAN_F1},
        KeyCase{"F2Linux",           "\x1b[[B",         SCAN_F2},
        KeyCase{"F3Linux",           "\x1b[[C",         SCAN_F3},
        KeyCase{"F4Linux",           "\x1b[[D",         SCAN_F4},
        KeyCase{"F5Linux",           "\x1b[[E",         SCAN_F5},
        // With modifiers: the base key.
        KeyCase{"CtrlUp",            "\x1b[1;5A",       SCAN_UP},
        KeyCase{"ShiftLeft",         "\x1b[1;2D",       SCAN_LEFT},
        KeyCase{"AltRightNoFirst",   "\x1b[;3C",        SCAN_RIGHT},
        KeyCase{"CtrlHome",          "\x1b[1;5H",       SCAN_HOME},
        KeyCase{"ShiftEndSs3",       "\x1bO2F",         SCAN_END},
        KeyCase{"CtrlDownOldXterm",  "\x1bO5B",         SCAN_DOWN},
        KeyCase{"ShiftF1",           "\x1b[1;2P",       SCAN_F1},
        KeyCase{"CtrlF4",            "\x1b[1;5S",       SCAN_F4},
        KeyCase{"ShiftF2Ss3",        "\x1bO1;2Q",       SCAN_F2},
        KeyCase{"ShiftDelete",       "\x1b[3;2~",       SCAN_DELETE},
        KeyCase{"CtrlF12",           "\x1b[24;5~",      SCAN_F12},
        KeyCase{"KittySubParams",    "\x1b[1;5:1A",     SCAN_UP},
        KeyCase{"RxvtShiftUp",       "\x1b[a",          SCAN_UP},
        KeyCase{"RxvtCtrlLeft",      "\x1bOd",          SCAN_LEFT},
        KeyCase{"RxvtCtrlPgUp",      "\x1b[5^",         SCAN_PGUP},
        KeyCase{"RxvtCtrlShiftHome", "\x1b[7@",         SCAN_HOME},
        KeyCase{"RxvtShiftInsert",   "\x1b[2$",         SCAN_INSERT},
        KeyCase{"RxvtShiftF11",      "\x1b[23$",        SCAN_F11}),
    [](const auto& info) { return std::string(info.param.name); });

// Every scan code is a distinct, known value of a PC keyboard.
TEST(ScanCodes, AreThePcKeyboardValues) {
    EXPECT_EQ(SCAN_UP, 72);
    EXPECT_EQ(SCAN_DOWN, 80);
    EXPECT_EQ(SCAN_LEFT, 75);
    EXPECT_EQ(SCAN_RIGHT, 77);
    EXPECT_EQ(SCAN_HOME, 71);
    EXPECT_EQ(SCAN_END, 79);
    EXPECT_EQ(SCAN_PGUP, 73);
    EXPECT_EQ(SCAN_PGDN, 81);
    EXPECT_EQ(SCAN_INSERT, 82);
    EXPECT_EQ(SCAN_DELETE, 83);
    EXPECT_EQ(SCAN_F1, 59);
    EXPECT_EQ(SCAN_F10, 68);
    EXPECT_EQ(SCAN_F11, 133);
    EXPECT_EQ(SCAN_F12, 134);
}

// ---- other escape sequences: swallowed whole ----------------------------

struct SwallowCase {
    const char* name;
    std::string bytes;
};

class OtherSequences : public testing::TestWithParam<SwallowCase> {};

// Nothing of the sequence comes out, and it ends where it should: the next
// byte is a key of its own.
TEST_P(OtherSequences, AreSwallowedWhole) {
    KeyDecoder d;
    EXPECT_EQ(feed(d, GetParam().bytes + "z"), Codes{'z'});
    EXPECT_EQ(d.deadline(), -1);
}

// And so they are when the next byte comes only after the quiet.
TEST_P(OtherSequences, LeaveNothingAfterTheQuiet) {
    KeyDecoder d;
    EXPECT_EQ(feed(d, GetParam().bytes, 0), Codes{});
    EXPECT_EQ(tick(d, 1000), Codes{});
    EXPECT_EQ(d.deadline(), -1);
    EXPECT_EQ(feed(d, "z", 1000), Codes{'z'});
}

INSTANTIATE_TEST_SUITE_P(
    Keys, OtherSequences,
    testing::Values(
        // name                 bytes
        SwallowCase{"KeypadFive",         "\x1b[E"},
        SwallowCase{"KeypadFiveSco",      "\x1b[G"},
        SwallowCase{"FocusIn",            "\x1b[I"},
        SwallowCase{"CursorReport",       "\x1b[24;80R"},
        SwallowCase{"DeviceAttributes",   "\x1b[?62;22c"},
        SwallowCase{"SecondaryDa",        "\x1b[>0;276;0c"},
        SwallowCase{"PasteStart",         "\x1b[200~"},
        SwallowCase{"UnknownTilde",       "\x1b[99~"},
        SwallowCase{"ModifyOtherKeys",    "\x1b[27;5;9~"},
        SwallowCase{"Intermediate",       "\x1b[1 q"},
        SwallowCase{"ModeReport",         "\x1b[?1;2$y"},
        SwallowCase{"LeadingZero",        "\x1b[02~"},
        SwallowCase{"PrivateArrow",       "\x1b[?1A"},
        SwallowCase{"CountedArrow",       "\x1b[5A"},
        SwallowCase{"KeypadEnterSs3",     "\x1bOM"},
        SwallowCase{"KeypadDigitSs3",     "\x1bOx"},
        SwallowCase{"LinuxUnknown",       "\x1b[[Z"},
        SwallowCase{"LongCsi",            "\x1b[" + std::string(200, '1') + "~"},
        SwallowCase{"OscBel",             "\x1b]11;rgb:0000/0000/0000\x07"},
        SwallowCase{"OscSt",              "\x1b]0;title [A\x1b\\"},
        SwallowCase{"OscWithControls",    "\x1b]2;a\rb\x03\x1b\\"},
        SwallowCase{"Dcs",                "\x1bP1$r0m\x1b\\"},
        SwallowCase{"Apc",                "\x1b_Gi=1;OK\x1b\\"},
        SwallowCase{"Pm",                 "\x1b^private\x07"},
        SwallowCase{"Sos",                "\x1bXstring\x07"},
        SwallowCase{"StringTerminator",   "\x1b\\"},
        SwallowCase{"Twice",              "\x1b[E\x1b[99~"}),
    [](const auto& info) { return std::string(info.param.name); });

// A control byte cuts a sequence short; it is not lost.
TEST(OtherSequences, ControlByteInsideIsStillAKey) {
    KeyDecoder d;
    EXPECT_EQ(feed(d, "\x1b[1\x03"), Codes{3});
    EXPECT_EQ(feed(d, "\x1b[\r"), Codes{13});
    EXPECT_EQ(feed(d, "\x1bO\x7f"), Codes{8});
    EXPECT_EQ(feed(d, "\x1b[2\x1b[A"), (Codes{0, SCAN_UP}));
    EXPECT_EQ(d.deadline(), -1);
}

// ---- Esc ----------------------------------------------------------------

TEST(BareEsc, GivesNothingBeforeItsDelayAnd27After) {
    KeyDecoder d;
    EXPECT_EQ(feed(d, "\x1b", 1000), Codes{});
    EXPECT_EQ(d.deadline(), 1000 + ESC_DELAY_MS);
    EXPECT_EQ(tick(d, 1000), Codes{});
    EXPECT_EQ(tick(d, 1000 + ESC_DELAY_MS - 1), Codes{});
    EXPECT_EQ(d.deadline(), 1000 + ESC_DELAY_MS);
    EXPECT_EQ(tick(d, 1000 + ESC_DELAY_MS), Codes{27});
    EXPECT_EQ(d.deadline(), -1);
    EXPECT_EQ(tick(d, 5000), Codes{});
}

TEST(BareEsc, NextByteAfterTheDelayFirstGives27) {
    KeyDecoder d;
    EXPECT_EQ(feed(d, "\x1b", 0), Codes{});
    // No tick came (the reader was busy); the next byte settles the Esc.
    EXPECT_EQ(feed(d, "[A", ESC_DELAY_MS), (Codes{27, '[', 'A'}));
    EXPECT_EQ(d.deadline(), -1);
}

TEST(BareEsc, TwiceQuicklyGivesTwo27s) {
    KeyDecoder d;
    EXPECT_EQ(feed(d, "\x1b", 0), Codes{});
    EXPECT_EQ(feed(d, "\x1b", 20), Codes{27});
    EXPECT_EQ(d.deadline(), 20 + ESC_DELAY_MS);
    EXPECT_EQ(tick(d, 20 + ESC_DELAY_MS), Codes{27});
}

TEST(BareEsc, BeforeAnArrowThatFollowsAfterTheDelay) {
    KeyDecoder d;
    EXPECT_EQ(feed(d, "\x1b", 0), Codes{});
    EXPECT_EQ(tick(d, ESC_DELAY_MS), Codes{27});
    EXPECT_EQ(feed(d, "\x1b[B", 100), (Codes{0, SCAN_DOWN}));
}

struct EscThenCase {
    const char* name;
    std::string bytes;
    Codes codes;
};

class EscThen : public testing::TestWithParam<EscThenCase> {};

// Esc and a byte that begins no sequence (what Alt and a key sends): 27,
// then the byte as it would be on its own.
TEST_P(EscThen, ByteThatBeginsNoSequence) {
    KeyDecoder d;
    EXPECT_EQ(feed(d, GetParam().bytes), GetParam().codes);
    EXPECT_EQ(d.deadline(), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, EscThen,
    testing::Values(
        // name          bytes                   codes
        EscThenCase{"Letter",      "\x1b" "a",             {27, 'a'}},
        EscThenCase{"Capital",     "\x1b" "A",             {27, 'A'}},
        EscThenCase{"Digit",       "\x1b" "1",             {27, '1'}},
        EscThenCase{"Space",       "\x1b ",                {27, ' '}},
        EscThenCase{"Return",      "\x1b\r",               {27, 13}},
        EscThenCase{"Delete",      "\x1b\x7f",             {27, 8}},
        EscThenCase{"Nul",         std::string("\x1b\0", 2), {27, 0, SCAN_CTRL_2}},
        EscThenCase{"Utf8",        "\x1b\xc3\xa9",         {27, 0x82}},
        EscThenCase{"EscArrow",    "\x1b\x1b[A",           {27, 0, SCAN_UP}},
        EscThenCase{"Word",        "\x1bxyz",              {27, 'x', 'y', 'z'}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- torn sequences -----------------------------------------------------

// The bytes of one key arrive in separate reads, each within the delay of the
// one before: still one key.
TEST(TornSequence, DecodesAsOneKey) {
    KeyDecoder d;
    Codes out;
    EXPECT_EQ(feed(d, "\x1b", 0), Codes{});
    EXPECT_EQ(tick(d, 30), Codes{});
    EXPECT_EQ(feed(d, "[", 30), Codes{});
    EXPECT_EQ(d.deadline(), 30 + ESC_DELAY_MS);
    EXPECT_EQ(feed(d, "A", 60), (Codes{0, SCAN_UP}));
}

TEST(TornSequence, QuietIsCountedFromTheLastByte) {
    KeyDecoder d;
    const std::int64_t step = ESC_DELAY_MS - 1;
    EXPECT_EQ(feed(d, "\x1b", 0), Codes{});
    EXPECT_EQ(feed(d, "[", step), Codes{});
    EXPECT_EQ(feed(d, "2", 2 * step), Codes{});
    EXPECT_EQ(feed(d, "4", 3 * step), Codes{});
    EXPECT_EQ(tick(d, 4 * step), Codes{});
    EXPECT_EQ(feed(d, "~", 4 * step), (Codes{0, SCAN_F12}));
}

TEST(TornSequence, StringAcrossReads) {
    KeyDecoder d;
    EXPECT_EQ(feed(d, "\x1b]11;rgb:", 0), Codes{});
    EXPECT_EQ(feed(d, "ffff/ffff", 10), Codes{});
    EXPECT_EQ(feed(d, "/ffff\x1b", 20), Codes{});
    EXPECT_EQ(feed(d, "\\x", 30), Codes{'x'});
}

// A sequence whose rest never comes is dropped after the quiet; what is
// typed afterwards comes through.
TEST(TornSequence, UnfinishedIsDroppedAfterTheQuiet) {
    KeyDecoder d;
    EXPECT_EQ(feed(d, "\x1b[1;", 0), Codes{});
    EXPECT_EQ(d.deadline(), ESC_DELAY_MS);
    EXPECT_EQ(tick(d, ESC_DELAY_MS), Codes{});
    EXPECT_EQ(d.deadline(), -1);
    EXPECT_EQ(feed(d, "5A", 200), (Codes{'5', 'A'}));

    KeyDecoder e;
    EXPECT_EQ(feed(e, "\x1b]0;never ended", 0), Codes{});
    EXPECT_EQ(feed(e, "ok", 500), (Codes{'o', 'k'}));
}

TEST(TornSequence, Utf8CharacterAcrossReads) {
    KeyDecoder d;
    EXPECT_EQ(feed(d, "\xe2", 0), Codes{});
    EXPECT_EQ(feed(d, "\x96", 10), Codes{});
    EXPECT_EQ(feed(d, "\x88", 20), Codes{0xDB});
}

// ---- UTF-8 ----------------------------------------------------------------

struct Utf8Case {
    const char* name;
    std::string bytes;
    Codes codes;
};

class Utf8 : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8, GivesTheCodePage437Byte) {
    KeyDecoder d;
    EXPECT_EQ(feed(d, GetParam().bytes), GetParam().codes);
    EXPECT_EQ(d.deadline(), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, Utf8,
    testing::Values(
        // name                 bytes                          codes
        Utf8Case{"EAcute",            "\xc3\xa9",                     {0x82}},
        Utf8Case{"UUmlaut",           "\xc3\xbc",                     {0x81}},
        Utf8Case{"SharpS",            "\xc3\x9f",                     {0xE1}},
        Utf8Case{"NoBreakSpace",      "\xc2\xa0",                     {0xFF}},
        Utf8Case{"Alpha",             "\xce\xb1",                     {0xE0}},
        Utf8Case{"LightShade",        "\xe2\x96\x91",                 {0xB0}},
        Utf8Case{"FullBlock",         "\xe2\x96\x88",                 {0xDB}},
        Utf8Case{"Smiley",            "\xe2\x98\xba",                 {0x01}},
        Utf8Case{"House",             "\xe2\x8c\x82",                 {0x7F}},
        Utf8Case{"Mixed",             "a\xc3\xa9" "b",                {'a', 0x82, 'b'}},
        Utf8Case{"Euro",              "\xe2\x82\xac",                 {}},
        Utf8Case{"Emoji",             "\xf0\x9f\x98\x80",             {}},
        Utf8Case{"C1Control",         "\xc2\x9b",                     {}},
        Utf8Case{"EuroBetween",       "a\xe2\x82\xac" "b",            {'a', 'b'}},
        // Invalid: nothing, and the decoder picks up at the next character.
        Utf8Case{"StrayContinuation", "\x80\xbf" "a",                 {'a'}},
        Utf8Case{"LeadThenAscii",     "\xc3" "a",                     {'a'}},
        Utf8Case{"LeadThenLead",      "\xe2\xc3\xa9",                 {0x82}},
        Utf8Case{"TruncatedThenEsc",  "\xe2\x96\x1b[A",               {0, SCAN_UP}},
        Utf8Case{"TruncatedThenNul",  std::string("\xf0\x9f\0", 3),   {0, SCAN_CTRL_2}},
        Utf8Case{"Overlong2",         "\xc0\xaf" "a",                 {'a'}},
        Utf8Case{"OverlongNul",       "\xc0\x80",                     {}},
        Utf8Case{"Overlong3",         "\xe0\x80\xaf",                 {}},
        Utf8Case{"Overlong4",         "\xf0\x80\x80\xaf",             {}},
        Utf8Case{"Surrogate",         "\xed\xa0\x80",                 {}},
        Utf8Case{"BeyondUnicode",     "\xf4\x90\x80\x80",             {}},
        Utf8Case{"BadLeads",          "\xf5\xf8\xfe\xff" "b",         {'b'}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
