// The key decoder: terminal bytes and their arrival times in, PC key codes out.
#include "console/keys.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Codes = std::vector<int>;
// A character code page 437 has none of.
constexpr int NG = KEY_NO_GLYPH;

// Feeds every byte of `bytes` at time `at_ms` and returns the codes they give.
Codes feed(KeyDecoder& d, std::string_view bytes, std::int64_t at_ms = 0) {
    // The string_view carries its own length, so a std::string with a NUL in it is fed whole,
    // while a plain literal passed here ends at its first NUL. That is why cases with a NUL build
    // a std::string with an explicit size.
    Codes out;
    // Reading each char as unsigned char keeps bytes from 0x80 up at 128 to 255. Where char is
    // signed, 0xE9 would otherwise be the negative value -23.
    for (unsigned char b : bytes) d.feed(b, at_ms, out);
    return out;
}

Codes tick(KeyDecoder& d, std::int64_t at_ms) {
    // Each call starts with an empty list, so a comparison sees only what this one tick gave and
    // not codes from earlier feeds.
    Codes out;
    d.tick(at_ms, out);
    return out;
}

// Bytes that arrive together at one time.
struct Chunk {
    // An absolute time on the decoder's clock, not a gap since the chunk before. Chunks are
    // therefore listed in rising order of time.
    std::int64_t at_ms;
    std::string bytes;
};

// Feeds the chunks in turn and then lets the quiet settle whatever is left.
// With `wake_at_deadline` the reader ticks at each deadline that passes
// before the next chunk, as the terminal's loop does; without, only the
// bytes' arrival tells the decoder the time.
Codes run(KeyDecoder& d, const std::vector<Chunk>& chunks, bool wake_at_deadline) {
    // One list collects the codes of the feeds and of the ticks between them, so a case also fixes
    // the order: a 27 settled by a tick must stand before the codes of the next chunk.
    Codes out;
    for (const Chunk& c : chunks) {
        // The deadline is -1 when nothing is pending, hence the test for due >= 0 before it is
        // used as a time. It has to be read afresh for each chunk, because the bytes of the chunk
        // before may have moved it.
        const std::int64_t due = d.deadline();
        // The tick carries the deadline itself, not the chunk's arrival time, like a reader that
        // wakes on the dot. A deadline equal to the arrival time counts as passed, so the tick
        // goes first and the new bytes find the old ones already settled.
        if (wake_at_deadline && due >= 0 && due <= c.at_ms) d.tick(due, out);
        for (unsigned char b : c.bytes) d.feed(b, c.at_ms, out);
    }
    // Without this last tick a case that ends in a lone Esc would never give its 27, as no later
    // byte comes to tell the decoder that the quiet is over. It happens in both modes.
    const std::int64_t due = d.deadline();
    if (due >= 0) d.tick(due, out);
    return out;
}

// The flag is added to the code with its low eight bits left as they are, so pasted(0x82) is still
// é in code page 437 but can be told from a typed one.
int pasted(int code) { return code | KEY_PASTED; }

// The codes of ASCII text pasted.
Codes pasted(std::string_view text) {
    // Maps one byte to one code, so it suits only text that the decoder passes on unchanged.
    // Expected line ends and tabs are written as spaces by the caller, and characters beyond ASCII
    // are given by their code page 437 byte with the int overload.
    Codes out;
    for (unsigned char c : text) out.push_back(pasted(c));
    return out;
}

// Joins expected lists in the paste table, such as pasted("caf") + Codes{pasted(0x82)}. The left
// side is taken by value, so appending changes a copy and not the caller's list.
Codes operator+(Codes a, const Codes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A quiet long enough to join pieces 250 ms apart, which the default options take as separate
// keys. The other options keep their defaults, so input is still read as UTF-8.
constexpr KeyOptions REMOTE{.esc_quiet_ms = 300};
// Changes only how bytes from 0x80 up are read. The quiet stays at its default.
constexpr KeyOptions CP437{.cp437_input = true};

// Bytes fed at once and the codes they give.
struct CodesCase {
    // Becomes the last part of the GoogleTest test name, so it may hold only letters, digits and
    // underscores and must be unique within its suite.
    const char* name;
    // A std::string rather than a char pointer, so that a NUL can be one of the bytes.
    std::string bytes;
    Codes codes;
};

// ---- single bytes -------------------------------------------------------

class PlainBytes : public testing::TestWithParam<CodesCase> {};

// The deadline of -1 shows that no byte is held back, and the late tick shows that no code turns
// up afterwards. Both are needed: a decoder that gave the right code but kept some state waiting
// would pass the first check alone.
TEST_P(PlainBytes, GiveTheirCodeAtOnce) {
    KeyDecoder d;
    EXPECT_EQ(feed(d, GetParam().bytes), GetParam().codes);
    EXPECT_EQ(d.deadline(), -1);
    EXPECT_EQ(tick(d, 10'000), Codes{});
}

// Two bytes, 0x7F and 0x08, share the code 8, while CR and LF stay apart as 13 and 10. NUL can't
// be a lone 0, since 0 announces an extended key, so it comes out as 0 and SCAN_CTRL_2.
// NulThenLetter checks that the H after it is a key and is not taken as the scan code: three codes
// for two bytes.
INSTANTIATE_TEST_SUITE_P(
    Keys, PlainBytes,
    testing::Values(
        // name            bytes                 codes
        CodesCase{"Letter",       "a",                  {'a'}},
        CodesCase{"Space",        " ",                  {' '}},
        CodesCase{"Tilde",        "~",                  {'~'}},
        CodesCase{"Brackets",     "[O]",                {'[', 'O', ']'}},
        CodesCase{"Word",         "Handle1",            {'H', 'a', 'n', 'd', 'l', 'e', '1'}},
        CodesCase{"Return",       "\r",                 {13}},
        CodesCase{"CtrlJ",        "\n",                 {10}},
        CodesCase{"Delete",       "\x7f",               {8}},
        CodesCase{"Backspace",    "\b",                 {8}},
        CodesCase{"Tab",          "\t",                 {9}},
        CodesCase{"CtrlC",        "\x03",               {3}},
        CodesCase{"CtrlS",        "\x13",               {19}},
        CodesCase{"CtrlQ",        "\x11",               {17}},
        CodesCase{"CtrlZ",        "\x1a",               {26}},
        CodesCase{"CtrlBackslash", "\x1c",              {28}},
        CodesCase{"CtrlG",        "\x07",               {7}},
        CodesCase{"CtrlA",        "\x01",               {1}},
        CodesCase{"CtrlUnderscore", "\x1f",             {31}},
        CodesCase{"Nul",          std::string(1, '\0'), {0, SCAN_CTRL_2}},
        CodesCase{"NulThenLetter", std::string("\0H", 2), {0, SCAN_CTRL_2, 'H'}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- extended keys ------------------------------------------------------

struct KeyCase {
    // Used as the test name suffix, under the same limits as in CodesCase.
    const char* name;
    // A plain pointer is enough, as none of these sequences holds a NUL.
    const char* bytes;
    // Only the second code of the pair. The test puts the 0 in front.
    int scan;
};

class ExtendedKeys : public testing::TestWithParam<KeyCase> {};

// The key is complete at its last byte: no waiting for the Esc delay, nothing
// left pending, and the byte after it is a key of its own.
TEST_P(ExtendedKeys, GiveZeroThenScanCode) {
    KeyDecoder d;
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments,
    // since the preprocessor doesn't treat braces as grouping. Lists of a single code need none.
    EXPECT_EQ(feed(d, GetParam().bytes), (Codes{0, GetParam().scan}));
    EXPECT_EQ(d.deadline(), -1);
    // Catches a sequence ended at the wrong place. Ended too late, it would swallow the z. Ended
    // too early, its last bytes would already have shown up as keys in the first check.
    EXPECT_EQ(feed(d, "z"), Codes{'z'});
}

// Several spellings lead to one scan code, and modifiers are dropped: Esc [ A and Esc [ 1 ; 5 A
// both give 0, SCAN_UP, so a caller can't tell Ctrl-Up from Up. Two cases need care when the
// parser changes. In the Linux forms the second [ does not end the sequence, one more letter
// follows it. In the rxvt forms a $ ends the key, as in Esc [ 23 $, whereas in the mode report Esc
// [ ? 1 ; 2 $ y of the table below the y still belongs to it.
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

// ---- other escape sequences: swallowed whole ----------------------------

struct SwallowCase {
    // Used as the test name suffix, under the same limits as in CodesCase.
    const char* name;
    std::string bytes;
};

class OtherSequences : public testing::TestWithParam<SwallowCase> {};

// Nothing of the sequence comes out, and it ends where it should: the next
// byte is a key of its own.
TEST_P(OtherSequences, AreSwallowedWhole) {
    // The z is fed in the same burst, so the sequence has to end by its own last byte and not by
    // the quiet. A decoder that stopped early would give the tail as keys before the z, and one
    // that stopped late would give nothing.
    KeyDecoder d;
    EXPECT_EQ(feed(d, GetParam().bytes + "z"), Codes{'z'});
    EXPECT_EQ(d.deadline(), -1);
}

// And so they are when the next byte comes only after the quiet.
TEST_P(OtherSequences, LeaveNothingAfterTheQuiet) {
    KeyDecoder d;
    // Here the sequence is fed alone, so this checks that it gives nothing even before the quiet,
    // which the burst with a z can't show separately.
    EXPECT_EQ(feed(d, GetParam().bytes, 0), Codes{});
    // A second is well past the default quiet. A sequence still held as unfinished at this point
    // could be settled as an Alt key or as text, and that would show here.
    EXPECT_EQ(tick(d, 1000), Codes{});
    EXPECT_EQ(d.deadline(), -1);
    EXPECT_EQ(feed(d, "z", 1000), Codes{'z'});
}

// Near misses of real keys matter most here. Esc [ 2 ~ is Insert but Esc [ 02 ~ is nothing, and
// Esc [ 1 ; 5 A is Up but Esc [ 5 A and Esc [ ? 1 A are nothing. Inside a string such as OSC, the
// text [A is not an arrow, and CR or Ctrl-C neither ends the string nor comes out as a key, unlike
// in a CSI sequence. A string ends at BEL or at Esc \. LongCsi checks that 200 digits are still
// swallowed up to the ~.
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
        SwallowCase{"PasteEndUnopened",   "\x1b[201~"},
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
    // One decoder serves all the lines below, so each also checks that the cut before it left no
    // state behind.
    KeyDecoder d;
    // The unfinished Esc [ 1 is dropped without a trace: there is no 27 and no text, only the 3 of
    // the byte that cut it.
    EXPECT_EQ(feed(d, "\x1b[1\x03"), Codes{3});
    EXPECT_EQ(feed(d, "\x1b[\r"), Codes{13});
    // Esc O alone becomes Alt-O once the quiet has passed, but cut by another byte it gives
    // nothing, so only the 8 of the DEL comes out and not 0, 24, 8.
    EXPECT_EQ(feed(d, "\x1bO\x7f"), Codes{8});
    // Esc plays both parts here: it drops the unfinished Esc [ 2 and begins the sequence that
    // gives Up.
    EXPECT_EQ(feed(d, "\x1b[2\x1b[A"), (Codes{0, SCAN_UP}));
    EXPECT_EQ(d.deadline(), -1);
}

// ---- Esc ----------------------------------------------------------------

class EscThen : public testing::TestWithParam<CodesCase> {};

// Esc and a byte that begins no sequence, within the quiet.  A printable one
// is Alt and that key: 0 and the PC's Alt scan code for a letter, digit, - or
// =, nothing for any other.  A control byte: the Esc was the Esc key, 27 at
// once, then the byte as it would be on its own.
TEST_P(EscThen, ByteThatBeginsNoSequence) {
    // All bytes arrive at time 0, so the quiet never passes and the second byte alone decides what
    // the Esc was.
    KeyDecoder d;
    EXPECT_EQ(feed(d, GetParam().bytes), GetParam().codes);
    EXPECT_EQ(d.deadline(), -1);
}

// Scan codes run along the keyboard rows, not the alphabet: q to p are 16 to 25, a to l 30 to 38,
// z to m 44 to 50, and 1 to 0 then - and = are 120 to 131. Capitals give the same code as small
// letters. Only one character belongs to the Esc: x y z after it gives 0, 45, then y and z. In
// AltUtf8 that character is two bytes long and both go. Some literals are split, as in "\x1b" "a",
// because a hex escape would take the a as another digit.
INSTANTIATE_TEST_SUITE_P(
    Keys, EscThen,
    testing::Values(
        // name            bytes                     codes
        CodesCase{"AltQ",          "\x1bq",                  {0, 16}},
        CodesCase{"AltP",          "\x1bp",                  {0, 25}},
        CodesCase{"AltA",          "\x1b" "a",               {0, 30}},
        CodesCase{"AltL",          "\x1bl",                  {0, 38}},
        CodesCase{"AltZ",          "\x1bz",                  {0, 44}},
        CodesCase{"AltM",          "\x1bm",                  {0, 50}},
        CodesCase{"AltCapitalA",   "\x1b" "A",               {0, 30}},
        CodesCase{"AltCapitalM",   "\x1bM",                  {0, 50}},
        CodesCase{"Alt1",          "\x1b" "1",               {0, 120}},
        CodesCase{"Alt9",          "\x1b" "9",               {0, 128}},
        CodesCase{"Alt0",          "\x1b" "0",               {0, 129}},
        CodesCase{"AltMinus",      "\x1b-",                  {0, 130}},
        CodesCase{"AltEquals",     "\x1b=",                  {0, 131}},
        CodesCase{"AltSpace",      "\x1b ",                  {}},
        CodesCase{"AltComma",      "\x1b,",                  {}},
        CodesCase{"AltTilde",      "\x1b~",                  {}},
        CodesCase{"AltUtf8",       "\x1b\xc3\xa9" "b",       {'b'}},
        CodesCase{"AltLatin1",     "\x1b\xfc" "b",           {'b'}},
        CodesCase{"AltWord",       "\x1bxyz",                {0, 45, 'y', 'z'}},
        CodesCase{"Return",        "\x1b\r",                 {27, 13}},
        CodesCase{"Delete",        "\x1b\x7f",               {27, 8}},
        CodesCase{"Tab",           "\x1b\t",                 {27, 9}},
        CodesCase{"Nul",           std::string("\x1b\0", 2), {27, 0, SCAN_CTRL_2}},
        CodesCase{"EscArrow",      "\x1b\x1b[A",             {27, 0, SCAN_UP}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EscThen, AltKeyWithCp437Input) {
    KeyDecoder d(KeyOptions{.cp437_input = true});
    // With this option 0x84 is a whole character, so Esc takes just that byte and the a behind it
    // is a key of its own. The Esc q that follows still gives Alt-Q, 0 and 16.
    EXPECT_EQ(feed(d, "\x1b\x84" "a\x1bq"), (Codes{'a', 0, 16}));
}

// ---- UTF-8 ----------------------------------------------------------------

class Utf8 : public testing::TestWithParam<CodesCase> {};

TEST_P(Utf8, GivesTheCodePage437Byte) {
    KeyDecoder d;
    EXPECT_EQ(feed(d, GetParam().bytes), GetParam().codes);
    // Each case ends on a complete or already refused character, so nothing may be left waiting
    // for a continuation byte.
    EXPECT_EQ(d.deadline(), -1);
}

// A well-formed character that the code page lacks gives one KEY_NO_GLYPH however many bytes it
// has, while malformed input gives one code for each byte. LastOfEachLength shows the first: nine
// bytes for U+07FF, U+FFFD and U+10FFFF give three codes. Surrogate shows the second: ED A0 80 is
// read as í, no-break space and a C1 control, so 0xA1, 0xFF and KEY_NO_GLYPH. In TruncatedThenEsc
// the Esc first settles the two bytes before it and then begins its own sequence. Smiley gives 1,
// the same code as Ctrl-A.
INSTANTIATE_TEST_SUITE_P(
    Keys, Utf8,
    testing::Values(
        // name                 bytes                          codes
        CodesCase{"EAcute",            "\xc3\xa9",                     {0x82}},
        CodesCase{"UUmlaut",           "\xc3\xbc",                     {0x81}},
        CodesCase{"SharpS",            "\xc3\x9f",                     {0xE1}},
        CodesCase{"NoBreakSpace",      "\xc2\xa0",                     {0xFF}},
        CodesCase{"Alpha",             "\xce\xb1",                     {0xE0}},
        CodesCase{"LightShade",        "\xe2\x96\x91",                 {0xB0}},
        CodesCase{"FullBlock",         "\xe2\x96\x88",                 {0xDB}},
        CodesCase{"Smiley",            "\xe2\x98\xba",                 {0x01}},
        CodesCase{"House",             "\xe2\x8c\x82",                 {0x7F}},
        CodesCase{"Mixed",             "a\xc3\xa9" "b",                {'a', 0x82, 'b'}},
        CodesCase{"Euro",              "\xe2\x82\xac",                 {NG}},
        CodesCase{"Emoji",             "\xf0\x9f\x98\x80",             {NG}},
        CodesCase{"C1Control",         "\xc2\x9b",                     {NG}},
        CodesCase{"EuroBetween",       "a\xe2\x82\xac" "b",            {'a', NG, 'b'}},
        // Not UTF-8: each byte of what is no character is its Latin-1
        // character (KEY_NO_GLYPH when code page 437 has none), and the byte
        // that broke the character is read afresh.
        CodesCase{"Latin1UUmlaut",     "\xfc",                         {0x81}},
        CodesCase{"Latin1Word",        "M\xfcller",                    {'M', 0x81, 'l', 'l', 'e', 'r'}},
        CodesCase{"Latin1LeadThenAscii", "caf\xe9!",                   {'c', 'a', 'f', 0x82, '!'}},
        CodesCase{"Latin1LeadThenLead", "\xe4\xf6",                    {0x84, 0x94}},
        CodesCase{"Latin1Degree",      "\xb0",                         {0xF8}},
        CodesCase{"Latin1NoGlyph",     "\xa4\xc3" "a",                 {NG, NG, 'a'}},
        CodesCase{"Latin1ThenEnter",   "\xe9\r\n",                     {0x82, 13}},
        CodesCase{"StrayContinuation", "\x80\xbf" "a",                 {NG, 0xA8, 'a'}},
        CodesCase{"LeadThenLead",      "\xe2\xc3\xa9",                 {0x83, 0x82}},
        CodesCase{"TruncatedThenEsc",  "\xe2\x96\x1b[A",               {0x83, NG, 0, SCAN_UP}},
        CodesCase{"TruncatedThenNul",  std::string("\xf0\x9f\0", 3),   {NG, NG, 0, SCAN_CTRL_2}},
        CodesCase{"TruncatedThenCr",   "\xe2\x96\r",                   {0x83, NG, 13}},
        CodesCase{"Overlong2",         "\xc0\xaf" "a",                 {NG, NG, 'a'}},
        CodesCase{"OverlongNul",       "\xc0\x80",                     {NG, NG}},
        CodesCase{"Overlong3",         "\xe0\x80\xaf",                 {0x85, NG, NG}},
        CodesCase{"Overlong4",         "\xf0\x80\x80\xaf",             {NG, NG, NG, NG}},
        CodesCase{"Surrogate",         "\xed\xa0\x80",                 {0xA1, 0xFF, NG}},
        CodesCase{"BeyondUnicode",     "\xf4\x90\x80\x80",             {0x93, NG, NG, NG}},
        CodesCase{"BadLeads",          "\xf5\xf8\xfe\xff" "b",         {NG, NG, NG, 0x98, 'b'}},
        CodesCase{"LastOfEachLength",  "\xdf\xbf\xef\xbf\xbd\xf4\x8f\xbf\xbf" "a", {NG, NG, NG, 'a'}}),
    [](const auto& info) { return std::string(info.param.name); });

// A character code page 437 lacks is told after its KEY_NO_GLYPH, typed as
// UTF-8 or as a Latin-1 byte; one pasted or typed with Alt gives no code
// and leaves the last told.
TEST(Utf8, TellsTheCharacterWithoutAGlyph) {
    struct Case {
        const char* bytes;
        char32_t character;
    };
    const Case cases[] = {
        // bytes                                           character
        {"\xe2\x82\xac",                                     U'\u20AC'},
        {"\xf0\x9f\x98\x80",                                 U'\U0001F600'},
        {"\xa4",                                             U'\u00A4'},
        {"\xe2\x82\xac\x1b[200~\xf0\x9f\x98\x80\x1b[201~\x1b\xc2\xa4", U'\u20AC'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        KeyDecoder d;
        EXPECT_EQ(d.no_glyph(), 0u);
        feed(d, c.bytes);
        EXPECT_EQ(d.no_glyph(), c.character);
    }
}

// ---- cursor-position reports ------------------------------------------

// While reports are expected (a size probe out) Esc [ row ; column R is one
// KEY_REPORT code; otherwise it is swallowed, or F3 for row 1.
TEST(Reports, AreCodesOnlyWhileExpected) {
    struct Case {
        const char* bytes;
        // Passed to expect_reports before any byte is fed. The same bytes can mean different
        // things with it on and off.
        bool expected;
        Codes codes;
    };
    // A report is packed into one code, the column in the low 12 bits and the row above it: row
    // 24, column 80 is 24 * 4096 + 80 = 98384, plus KEY_REPORT. Numbers above REPORT_MAX are held
    // to it. A row of 0 or a missing column makes the report invalid, and it is swallowed. Esc [ 1
    // ; 5 R is also how a terminal sends Ctrl-F3, which is why the caller has to say when a report
    // is expected.
    const Case cases[] = {
        // bytes                 expected  codes
        {"\x1b[24;80R",          true,     {KEY_REPORT | 24 << 12 | 80}},
        {"a\x1b[1;5Rb",          true,     {'a', KEY_REPORT | 1 << 12 | 5, 'b'}},
        {"\x1b[99999;99999R",    true,     {KEY_REPORT | REPORT_MAX << 12 | REPORT_MAX}},
        {"\x1b[0;80R",           true,     {}},
        {"\x1b[24R",             true,     {}},
        {"\x1b[24;80R",          false,    {}},
        {"\x1b[1;5R",            false,    {0, SCAN_F3}},
    };
    for (const Case& c : cases) {
        // Names the failing case in the output. PrintToString shows the Esc as an escape, where
        // the raw byte would upset the terminal that prints it.
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        // A new decoder for each case, so that neither the setting nor any leftover bytes carry
        // over to the next.
        KeyDecoder d;
        d.expect_reports(c.expected);
        EXPECT_EQ(feed(d, c.bytes), c.codes);
    }
    KeyDecoder d;
    d.expect_reports(true);
    const Codes r = feed(d, "\x1b[25;132R");
    // An ASSERT and not an EXPECT, because the lines below read r[0], which must not happen on an
    // empty list.
    ASSERT_EQ(r.size(), 1u);
    // The table builds its codes by hand, so this checks that the two accessors undo the same
    // packing: 25 * 4096 + 132 has to come back as 25 and 132.
    EXPECT_EQ(report_row(r[0]), 25);
    EXPECT_EQ(report_column(r[0]), 132);
}

// ---- timed input: split sequences, Alt, Enter, Latin-1 ------------------

struct TimedCase {
    const char* name;
    // Empty braces mean the default options, with the short local quiet and UTF-8 input.
    KeyOptions options;
    std::vector<Chunk> chunks;
    Codes codes;
};

class Timed : public testing::TestWithParam<TimedCase> {};

// The same codes whether the reader wakes at each deadline or only when
// bytes come, and nothing is left pending.  What waits for the quiet gives
// nothing a millisecond before its deadline.
TEST_P(Timed, GiveTheirCodes) {
    // With waking off, a feed later than the deadline has to settle the old bytes itself before it
    // reads the new one. If only tick did that, a late [A after a lone Esc would be joined into an
    // arrow.
    for (const bool wake : {true, false}) {
        KeyDecoder d(GetParam().options);
        EXPECT_EQ(run(d, GetParam().chunks, wake), GetParam().codes) << (wake ? "waking" : "not waking");
        EXPECT_EQ(d.deadline(), -1);
    }
    KeyDecoder d(GetParam().options);
    // The codes given here are left out, since the runs above have compared them. Only what is
    // still pending after the last chunk matters now.
    for (const Chunk& c : GetParam().chunks) feed(d, c.bytes, c.at_ms);
    const std::int64_t due = d.deadline();
    // Cases that end on a complete key have no deadline, and there is nothing to check for them.
    if (due >= 0) {
        // Settling too soon would break sequences that arrive torn. For BareEscQuiet1 the Esc
        // comes at 1000 and is due at 1001, so a tick at 1000 must give nothing.
        EXPECT_EQ(tick(d, due - 1), Codes{}) << "settled before its deadline";
    }
}

// Each byte restarts the quiet: F12 in five pieces 39 ms apart takes 156 ms in all and is still
// one key. A byte exactly at the deadline comes too late, so [B sent 300 ms after an Esc with
// REMOTE gives 27, [ and B. What an expired start gives depends on its length: a lone Esc is 27,
// Esc P is Alt-P, and Esc [ 1 ; is dropped. LF joins a CR only within the quiet.
// Latin1LeadThenLater gives 0x84 for ä, then 0x14 for the pilcrow, because the quiet parted the
// two bytes.
INSTANTIATE_TEST_SUITE_P(
    Keys, Timed,
    testing::Values(
        // name                     options   chunks (ms, bytes)                                   codes
        // Split sequences: the quiet counts from the last byte.
        TimedCase{"BareEscLocal",          {},       {{1000, "\x1b"}},                                   {27}},
        TimedCase{"BareEscQuiet1",         {.esc_quiet_ms = 1}, {{1000, "\x1b"}},                         {27}},
        TimedCase{"BareEscQuiet100",       {.esc_quiet_ms = 100}, {{1000, "\x1b"}},                       {27}},
        TimedCase{"BareEscRemote",         REMOTE,   {{1000, "\x1b"}},                                   {27}},
        TimedCase{"EscThenArrowAtTheQuiet", {},      {{0, "\x1b"}, {ESC_DELAY_MS, "[A"}},                 {27, '[', 'A'}},
        TimedCase{"EscTwiceLocal",         {},       {{0, "\x1b"}, {20, "\x1b"}},                        {27, 27}},
        TimedCase{"EscBeforeALaterArrow",  {},       {{0, "\x1b"}, {100, "\x1b[B"}},                     {27, 0, SCAN_DOWN}},
        TimedCase{"TornWithinTheQuiet",    {},       {{0, "\x1b"}, {30, "["}, {60, "A"}},                 {0, SCAN_UP}},
        TimedCase{"QuietFromTheLastByte",  {},       {{0, "\x1b"}, {39, "["}, {78, "2"}, {117, "4"}, {156, "~"}}, {0, SCAN_F12}},
        TimedCase{"StringAcrossReads",     {},       {{0, "\x1b]11;rgb:"}, {10, "ffff/ffff"}, {20, "/ffff\x1b"}, {30, "\\x"}}, {'x'}},
        TimedCase{"UnfinishedLocal",       {},       {{0, "\x1b[1;"}, {200, "5A"}},                       {'5', 'A'}},
        TimedCase{"StringNeverEnded",      {},       {{0, "\x1b]0;never ended"}, {500, "ok"}},            {'o', 'k'}},
        TimedCase{"Utf8AcrossReads",       {},       {{0, "\xe2"}, {10, "\x96"}, {20, "\x88"}},           {0xDB}},
        TimedCase{"Split60Remote",         REMOTE,   {{0, "\x1b"}, {60, "[B"}},                          {0, SCAN_DOWN}},
        TimedCase{"Split250Remote",        REMOTE,   {{0, "\x1b"}, {250, "[B"}},                         {0, SCAN_DOWN}},
        TimedCase{"SplitAfterBracket250",  REMOTE,   {{0, "\x1b["}, {250, "B"}},                         {0, SCAN_DOWN}},
        TimedCase{"SplitSs3_250",          REMOTE,   {{0, "\x1bO"}, {250, "A"}},                         {0, SCAN_UP}},
        TimedCase{"SplitEveryByte250",     REMOTE,   {{0, "\x1b"}, {250, "["}, {500, "2"}, {750, "4"}, {1000, "~"}}, {0, SCAN_F12}},
        TimedCase{"SplitAtTheQuiet",       REMOTE,   {{0, "\x1b"}, {300, "[B"}},                         {27, '[', 'B'}},
        TimedCase{"BracketThenTheQuiet",   REMOTE,   {{0, "\x1b["}, {300, "B"}},                         {'B'}},
        TimedCase{"Split60Local",          {},       {{0, "\x1b"}, {60, "[B"}},                          {27, '[', 'B'}},
        TimedCase{"Split30Local",          {},       {{0, "\x1b"}, {30, "[B"}},                          {0, SCAN_DOWN}},
        TimedCase{"UnfinishedThenTyping",  REMOTE,   {{0, "\x1b[1;"}, {400, "5A"}},                      {'5', 'A'}},
        // Alt: an introducer alone is Alt and that letter; Esc and a key
        // after the quiet are two keys.
        TimedCase{"AltOAlone",             REMOTE,   {{0, "\x1bO"}},                                     {0, 24}},
        TimedCase{"AltPAlone",             {},       {{0, "\x1bP"}},                                     {0, 25}},
        TimedCase{"AltXAlone",             {},       {{0, "\x1bX"}},                                     {0, 45}},
        TimedCase{"EscBracketAlone",       {},       {{0, "\x1b["}},                                     {}},
        TimedCase{"EscRightBracketAlone",  {},       {{0, "\x1b]"}},                                     {}},
        TimedCase{"AltOThenLetterLater",   REMOTE,   {{0, "\x1bO"}, {400, "x"}},                         {0, 24, 'x'}},
        TimedCase{"AltLetterSplit250",     REMOTE,   {{0, "\x1b"}, {250, "w"}},                          {0, 17}},
        TimedCase{"EscThenLetterLater",    REMOTE,   {{0, "\x1b"}, {300, "a"}},                          {27, 'a'}},
        TimedCase{"EscPThenTextIsAString", {},       {{0, "\x1bPabc"}, {100, "d"}},                      {'d'}},
        TimedCase{"EscTwice",              REMOTE,   {{0, "\x1b"}, {100, "\x1b"}},                       {27, 27}},
        TimedCase{"AltUtf8Split",          REMOTE,   {{0, "\x1b"}, {100, "\xc3"}, {200, "\xa9"}, {250, "b"}}, {'b'}},
        // Enter: CR, CR LF, CR NUL are one Enter; LF alone is Ctrl-J.
        TimedCase{"Cr",                    {},       {{0, "\r"}},                                        {13}},
        TimedCase{"CrLf",                  {},       {{0, "\r\n"}},                                      {13}},
        TimedCase{"CrNul",                 {},       {{0, std::string("\r\0", 2)}},                       {13}},
        TimedCase{"LfAlone",               {},       {{0, "\n"}},                                        {10}},
        TimedCase{"LfCr",                  {},       {{0, "\n\r"}},                                      {10, 13}},
        TimedCase{"CrCrLf",                {},       {{0, "\r\r\n"}},                                    {13, 13}},
        TimedCase{"CrLfLf",                {},       {{0, "\r\n\n"}},                                    {13, 10}},
        TimedCase{"CrNulNul",              {},       {{0, std::string("\r\0\0", 3)}},                     {13, 0, SCAN_CTRL_2}},
        TimedCase{"CrLetterLf",            {},       {{0, "\ra\n"}},                                     {13, 'a', 10}},
        TimedCase{"CrLfSplitRemote",       REMOTE,   {{0, "\r"}, {250, "\n"}},                           {13}},
        TimedCase{"CrThenLfAfterQuiet",    {},       {{0, "\r"}, {40, "\n"}},                            {13, 10}},
        TimedCase{"CrCuttingASequence",    {},       {{0, "\x1b[1\r\n"}},                                {13}},
        TimedCase{"CrLfThenArrow",         {},       {{0, "\r\n\x1b[A"}},                                {13, 0, SCAN_UP}},
        // Latin-1: an unfinished UTF-8 character settles after the quiet.
        TimedCase{"Latin1LeadAlone",       {},       {{0, "\xe9"}},                                      {0x82}},
        TimedCase{"Latin1LeadThenLater",   REMOTE,   {{0, "\xe4"}, {300, "\xb6"}},                       {0x84, 0x14}},
        TimedCase{"Utf8Split250",          REMOTE,   {{0, "\xc3"}, {250, "\xa4"}},                       {0x84}},
        TimedCase{"Latin1TwoThenQuiet",    {},       {{0, "\xe2\x96"}},                                  {0x83, NG}}),
    [](const auto& info) { return std::string(info.param.name); });

// A CR leaves nothing pending: Enter is acted on at once.
TEST(Enter, IsNotDelayed) {
    // The long quiet is used because a delay would be greatest there.
    KeyDecoder d(REMOTE);
    EXPECT_EQ(feed(d, "\r"), Codes{13});
    // The decoder still remembers the CR, to drop an LF or NUL that follows, but that memory must
    // not count as pending. As no deadline wakes the reader for it, the arrival time of the next
    // byte alone tells whether the two belong together.
    EXPECT_EQ(d.deadline(), -1);
}

// ---- code page 437 input ------------------------------------------------

class Cp437Input : public testing::TestWithParam<CodesCase> {};

TEST_P(Cp437Input, TakesHighBytesAsTheirCharacters) {
    KeyDecoder d(CP437);
    EXPECT_EQ(feed(d, GetParam().bytes), GetParam().codes);
    // No high byte begins a longer character in this mode, so none may wait for the quiet.
    EXPECT_EQ(d.deadline(), -1);
}

// NotUtf8 feeds the two bytes that are é in UTF-8 and expects two characters, 0xC3 and 0xA9.
// CutsSequence shows that a high byte drops an unfinished Esc [ and is then read as itself. Bytes
// below 0x80 behave as with UTF-8 input: CR LF is one 13, and 0x7F is 8 and not the house glyph.
INSTANTIATE_TEST_SUITE_P(
    Keys, Cp437Input,
    testing::Values(
        // name            bytes                      codes
        CodesCase{"AUmlaut",      "\x84",                    {0x84}},
        CodesCase{"HighBytes",    "\x80\xb0\xdb\xfe\xff",     {0x80, 0xB0, 0xDB, 0xFE, 0xFF}},
        CodesCase{"NotUtf8",      "\xc3\xa9",                {0xC3, 0xA9}},
        CodesCase{"Word",         "M\x81ller",               {'M', 0x81, 'l', 'l', 'e', 'r'}},
        CodesCase{"ThenEnter",    "\x84\r\n",                {0x84, 13}},
        CodesCase{"ThenArrow",    "\x81\x1b[A",              {0x81, 0, SCAN_UP}},
        CodesCase{"CutsSequence", "\x1b[\x94",               {0x94}},
        CodesCase{"Delete",       "\x7f\x08",                {8, 8}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- bracketed paste ----------------------------------------------------

class Paste : public testing::TestWithParam<TimedCase> {};

TEST_P(Paste, GivesFlaggedText) {
    // Both ways of running must agree here too. Inside a paste no deadline is set, so ticks can
    // only fall before its start or after its end.
    for (const bool wake : {true, false}) {
        KeyDecoder d(GetParam().options);
        EXPECT_EQ(run(d, GetParam().chunks, wake), GetParam().codes) << (wake ? "waking" : "not waking");
        EXPECT_EQ(d.deadline(), -1);
    }
}

// These are std::string objects so that the table can join them to literals with +, which two
// literals would not allow.
const std::string START = "\x1b[200~";
const std::string END = "\x1b[201~";

// Each line end, whether CR LF, CR or LF, becomes one space, and so does a tab: a, CR LF, CR LF,
// LF, LF, b gives four spaces. Other control bytes, escape sequences and characters without a
// glyph vanish, so the euro gives no KEY_NO_GLYPH here. An Esc before a letter is dropped and the
// letter kept, with no Alt key. Only the exact end marker closes the paste, not Esc [ 2010 ~ or
// Esc [ 201 ; 2 ~. A CR and its LF pair up even 5 seconds apart inside, but not across the end,
// where the LF is Ctrl-J.
INSTANTIATE_TEST_SUITE_P(
    Keys, Paste,
    testing::Values(
        // name                    options  chunks (ms, bytes)                                      codes
        TimedCase{"OneLine",              {},      {{0, START + "hello" + END}},                            pasted("hello")},
        TimedCase{"MultiLine",            {},      {{0, START + "ab\r\ncd\nef\rgh\r\n" + END}},              pasted("ab cd ef gh ")},
        TimedCase{"BlankLines",           {},      {{0, START + "a\r\n\r\n\n\nb" + END}},                  pasted("a    b")},
        TimedCase{"Tabs",                 {},      {{0, START + "a\tb\t\tc" + END}},                       pasted("a b  c")},
        TimedCase{"ControlBytes",         {},      {{0, START + "a\x03\x07\x08\x7f" + std::string(1, '\0') + "\x1a\x1c" "b" + END}}, pasted("ab")},
        TimedCase{"Utf8",                 {},      {{0, START + "t\xc3\xa9 \xe2\x82\xac\xe2\x96\x88" + END}}, Codes{pasted('t'), pasted(0x82), pasted(' '), pasted(0xDB)}},
        TimedCase{"Latin1",               {},      {{0, START + "M\xfcller" + END}},                       pasted("M") + Codes{pasted(0x81)} + pasted("ller")},
        TimedCase{"Latin1LeadAtTheEnd",   {},      {{0, START + "caf\xe9" + END}},                         pasted("caf") + Codes{pasted(0x82)}},
        TimedCase{"Cp437",                CP437,   {{0, START + "\x84\x94\r\x81" + END}},                  Codes{pasted(0x84), pasted(0x94), pasted(' '), pasted(0x81)}},
        TimedCase{"SequencesDropped",     {},      {{0, START + "a\x1b[Ab\x1bOPc\x1b[1;5Dd\x1b]0;t\x07" "e\x1b[200~f" + END}}, pasted("abcdef")},
        TimedCase{"EscBeforeALetter",     {},      {{0, START + "a\x1bqb\x1b\x1b\rc\x1b" + END}},            pasted("aqb c")},
        TimedCase{"FalseEndMarkers",      {},      {{0, START + "a\x1b[2010~b\x1b[201;2~c" + END}},         pasted("abc")},
        TimedCase{"EndCutByAControl",     {},      {{0, START + "a\x1b[20\r1~" + END}},                     pasted("a 1~")},
        TimedCase{"Empty",                {},      {{0, START + END + "x"}},                                {'x'}},
        TimedCase{"KeysAfterTheEnd",      {},      {{0, START + "a" + END + "b\r\n\x1b[A\x1b"}},            Codes{pasted('a'), 'b', 13, 0, SCAN_UP, 27}},
        TimedCase{"LfAfterTheEnd",        {},      {{0, START + "a\r" + END + "\n"}},                       pasted("a ") + Codes{10}},
        TimedCase{"TwoPastes",            {},      {{0, START + "a" + END + "b" + START + "c" + END}},      Codes{pasted('a'), 'b', pasted('c')}},
        // The end marker split across reads, with long gaps: the quiet does
        // not end a paste.
        TimedCase{"EndSplitEverywhere",   {},      {{0, START + "ab\x1b"}, {1000, "[2"}, {2000, "01"}, {3000, "~"}, {4000, "c"}}, pasted("ab") + Codes{'c'}},
        TimedCase{"EndSplitAfterEsc",     REMOTE,  {{0, START + "a"}, {500, "\x1b"}, {1500, "[201~z"}},      Codes{pasted('a'), 'z'}},
        TimedCase{"QuietInside",          {},      {{0, START + "a"}, {5000, "b" + END}},                    pasted("ab")},
        TimedCase{"CrLfSplitInside",      {},      {{0, START + "a\r"}, {5000, "\nb" + END}},                pasted("a b")},
        TimedCase{"Utf8SplitInside",      {},      {{0, START + "\xc3"}, {5000, "\xa9" + END}},              Codes{pasted(0x82)}},
        TimedCase{"StartSplit",           {},      {{0, "\x1b[20"}, {10, "0~x"}, {20, END}},                 pasted("x")}),
    [](const auto& info) { return std::string(info.param.name); });

// Inside a paste nothing waits for the quiet, even an Esc.
TEST(Paste, HasNoDeadline) {
    KeyDecoder d;
    // The Esc is held without a code, because it may be the first byte of the end marker.
    EXPECT_EQ(feed(d, START + "a\x1b", 0), pasted("a"));
    EXPECT_EQ(d.deadline(), -1);
    EXPECT_EQ(tick(d, 100'000), Codes{});
    // The marker is completed 100 seconds after its Esc and still ends the paste. Had the tick
    // dropped the Esc, these bytes would have come out as pasted text.
    EXPECT_EQ(feed(d, "[201~", 100'000), Codes{});
    EXPECT_EQ(feed(d, "\x1b", 100'000), Codes{});
    // Shows that the paste is over: an Esc now gets a deadline again, counted from its own
    // arrival.
    EXPECT_EQ(d.deadline(), 100'000 + ESC_DELAY_MS);
}

// Past its limit a paste is dropped silently, and its end still ends it.
TEST(Paste, PastTheLimitIsDropped) {
    KeyDecoder d;
    Codes out;
    // The start marker adds nothing to the list, so the sizes compared below count pasted text
    // only.
    for (unsigned char b : START) d.feed(b, 0, out);
    // Every hundredth byte is a line end, the first at i = 99, and each gives one space. One byte
    // thus always gives one code, and the last 1000 bytes are exactly what goes over the limit.
    for (std::size_t i = 0; i < PASTE_LIMIT + 1000; ++i) d.feed(i % 100 == 99 ? '\n' : 'a', 0, out);
    std::size_t count = 0;
    for (int c : out) count += c == pasted('a') || c == pasted(' ') ? 1 : 0;
    EXPECT_EQ(out.size(), PASTE_LIMIT);
    // Together with the size above this proves that each code is a flagged a or a flagged space,
    // so the cut-off leaves no mark or other code in the output.
    EXPECT_EQ(count, PASTE_LIMIT);
    // The end marker has to be recognised even while text is being dropped. Otherwise the z and
    // the arrow would be lost too, or come out flagged as pasted.
    EXPECT_EQ(feed(d, END + "z\x1b[A"), (Codes{'z', 0, SCAN_UP}));
}

}  // namespace
