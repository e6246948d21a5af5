// The telnet layer: what a client sends, torn at every possible point, and
// what the door answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/telnet.h"

namespace {

using namespace std::string_literals;

constexpr char IAC = '\xFF';
constexpr char DONT = '\xFE';
constexpr char DO = '\xFD';
constexpr char WONT = '\xFC';
constexpr char WILL = '\xFB';
constexpr char SB = '\xFA';
constexpr char SE = '\xF0';
constexpr char BINARY = '\x00';
constexpr char ECHO_ = '\x01';
constexpr char SGA = '\x03';
constexpr char TTYPE = '\x18';
constexpr char NAWS = '\x1F';
constexpr char LINEMODE = '\x22';

std::string cmd(char verb, char option) { return std::string{IAC, verb, option}; }

const std::string OPENING = cmd(WILL, BINARY) + cmd(DO, BINARY) + cmd(WILL, ECHO_) + cmd(WILL, SGA) + cmd(DO, SGA) +
                            cmd(DO, TTYPE) + cmd(DO, NAWS);
const std::string TTYPE_SEND = ""s + IAC + SB + TTYPE + '\x01' + IAC + SE;
constexpr char NEW_ENVIRON = '\x27';

struct Result {
    std::string keys;
    std::string reply;
};

// Feeds `in` in pieces cut at `cuts` (offsets, increasing).
Result feed(TelnetState& s, const std::string& in, const std::vector<std::size_t>& cuts) {
    Result r;
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        telnet_input(s, std::string_view(in).substr(from, cut - from), r.keys, r.reply);
        from = cut;
    }
    telnet_input(s, std::string_view(in).substr(from), r.keys, r.reply);
    return r;
}

struct InputCase {
    const char* what;
    std::string in;     // what the client sends after the opening
    std::string keys;   // what the terminal reads
    std::string reply;  // what the door answers
};

// The client's side of a session that began with telnet_start.
const InputCase INPUT_CASES[] = {
    // what                         in                                                       keys            reply
    {"plain keys",                  "abc\x1b[B",                                             "abc\x1b[B",    ""},
    {"IAC IAC is one 0xFF",         "a\xFF\xFF" "b",                                         "a\xFF" "b",    ""},
    {"CR LF is one CR",             "x\r\ny",                                                "x\ry",         ""},
    {"CR NUL is one CR",            "x\r"s + '\0' + "y",                                     "x\ry",         ""},
    {"CR CR LF is two Enters",      "\r\r\n",                                                "\r\r",         ""},
    {"LF alone stays",              "\n\n",                                                  "\n\n",         ""},
    {"NUL alone stays",             "a"s + '\0',                                             "a"s + '\0',    ""},
    {"CR then LF after a command",  "\r" + cmd(WONT, TTYPE) + "\n",                          "\r",           ""},
    {"CR then 0xFF keeps the 0xFF", "\r\xFF\xFF",                                            "\r\xFF",       ""},
    {"acks to our offers: silence", cmd(DO, BINARY) + cmd(WILL, BINARY) + cmd(DO, ECHO_) + cmd(DO, SGA) + cmd(WILL, SGA) + "k",
                                                                                             "k",            ""},
    {"a second DO ECHO: silence",   cmd(DO, ECHO_) + cmd(DO, ECHO_),                         "",             ""},
    {"unknown DO refused",          cmd(DO, LINEMODE) + "a",                                 "a",            cmd(WONT, LINEMODE)},
    {"unknown WILL refused",        cmd(WILL, LINEMODE) + cmd(WILL, NEW_ENVIRON),            "",             cmd(DONT, LINEMODE) + cmd(DONT, NEW_ENVIRON)},
    {"WILL TTYPE: its name asked",  cmd(WILL, TTYPE) + cmd(WILL, NAWS) + "k",                "k",            TTYPE_SEND},
    {"client echo refused",         cmd(WILL, ECHO_),                                        "",             cmd(DONT, ECHO_)},
    {"refusing our offer: silence", cmd(DONT, BINARY) + cmd(WONT, BINARY),                   "",             ""},
    {"WONT of an unknown: silence", cmd(WONT, TTYPE) + cmd(DONT, LINEMODE),                  "",             ""},
    {"SB ... SE dropped whole",     "a"s + IAC + SB + NAWS + '\0' + 'P' + '\0' + '\x18' + IAC + SE + "b",
                                                                                             "ab",           ""},
    {"0xFF inside SB",              "a"s + IAC + SB + TTYPE + '\0' + IAC + IAC + "xterm" + IAC + SE + "b",
                                                                                             "ab",           ""},
    {"CR LF inside SB is not data", ""s + IAC + SB + TTYPE + "\r\n" + IAC + SE + "\n",       "\n",           ""},
    {"SB cut by another command",   ""s + IAC + SB + TTYPE + "junk" + IAC + DO + LINEMODE + "z",
                                                                                             "z",            cmd(WONT, LINEMODE)},
    {"two-byte commands dropped",   "a\xFF\xF1" "b\xFF\xF9" "c\xFF\xF6" "d",                 "abcd",         ""},
};

class TelnetInput : public ::testing::TestWithParam<InputCase> {};

TEST_P(TelnetInput, SameResultHoweverTheBytesAreTorn) {
    const InputCase& c = GetParam();
    // Whole, then cut once at every offset, then one byte at a time.
    std::vector<std::vector<std::size_t>> splits{{}};
    for (std::size_t i = 1; i < c.in.size(); ++i) splits.push_back({i});
    std::vector<std::size_t> every;
    for (std::size_t i = 1; i < c.in.size(); ++i) every.push_back(i);
    splits.push_back(every);

    for (const auto& cuts : splits) {
        TelnetState s;
        std::string opening;
        telnet_start(s, opening);
        ASSERT_EQ(opening, OPENING);
        const Result r = feed(s, c.in, cuts);
        EXPECT_EQ(r.keys, c.keys) << c.what << ", cut into " << cuts.size() + 1;
        EXPECT_EQ(r.reply, c.reply) << c.what << ", cut into " << cuts.size() + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TelnetInput, ::testing::ValuesIn(INPUT_CASES));

TEST(Telnet, OptionsTurnedOffAndOnAgainAreAnsweredOnceEach) {
    TelnetState s;
    std::string opening;
    telnet_start(s, opening);
    Result r = feed(s, cmd(DO, ECHO_) + cmd(DONT, ECHO_) + cmd(DONT, ECHO_) + cmd(DO, ECHO_), {});
    // Agreed, then off (acknowledged once), then on again (agreed again).
    EXPECT_EQ(r.reply, cmd(WONT, ECHO_) + cmd(WILL, ECHO_));
    EXPECT_EQ(s.ours[1], TelnetOpt::on);
}

TEST(Telnet, WithoutOpeningAClientRequestForBinaryIsAgreed) {
    TelnetState s;
    Result r = feed(s, cmd(WILL, BINARY) + cmd(DO, BINARY) + cmd(DO, SGA) + cmd(DO, TTYPE), {});
    EXPECT_EQ(r.reply, cmd(DO, BINARY) + cmd(WILL, BINARY) + cmd(WILL, SGA) + cmd(WONT, TTYPE));
    EXPECT_EQ(s.theirs[0], TelnetOpt::on);
    EXPECT_EQ(s.ours[0], TelnetOpt::on);
    // Said twice: no further answer.
    r = feed(s, cmd(WILL, BINARY), {});
    EXPECT_EQ(r.reply, "");
}

// What the far end tells of its terminal, and when it has answered all it
// was asked at the start.
TEST(Telnet, TheTerminalTypeAndWindowSizeTheFarEndTells) {
    const std::string yes = cmd(WILL, TTYPE) + cmd(WILL, NAWS);
    const std::string is_ansi = ""s + IAC + SB + TTYPE + '\0' + "ANSI" + IAC + SE;
    const std::string naws_132x50 = ""s + IAC + SB + NAWS + '\0' + '\x84' + '\0' + '\x32' + IAC + SE;
    const std::string naws_255x255 = ""s + IAC + SB + NAWS + '\0' + IAC + IAC + '\0' + IAC + IAC + IAC + SE;
    struct Case {
        const char* what;
        std::string in;
        const char* type;  // nullptr: none told
        int cols, rows;    // 0: none told
        bool settled;
    };
    const Case cases[] = {
        // what                          in                                               type     cols rows settled
        {"nothing answered yet",         "",                                              nullptr, 0,   0,   false},
        {"both refused",                 cmd(WONT, TTYPE) + cmd(WONT, NAWS),              nullptr, 0,   0,   true},
        {"agreed, not told yet",         yes,                                             nullptr, 0,   0,   false},
        {"both told",                    yes + is_ansi + naws_132x50,                     "ansi",  132, 50,  true},
        {"0xFF doubled in a size",       cmd(WONT, TTYPE) + cmd(WILL, NAWS) + naws_255x255, nullptr, 255, 255, true},
        {"told without agreeing: unread", is_ansi + naws_132x50,                          nullptr, 0,   0,   false},
        {"a name not printable",         yes + IAC + SB + TTYPE + '\0' + "a\x1b" + IAC + SE + cmd(WONT, NAWS),
                                                                                          nullptr, 0,   0,   false},
        {"an overlong SB dropped",       yes + IAC + SB + TTYPE + '\0' + std::string(200, 'x') + IAC + SE + naws_132x50,
                                                                                          nullptr, 132, 50,  false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TelnetState s;
        std::string opening;
        telnet_start(s, opening);
        const Result r = feed(s, c.in, {});
        EXPECT_EQ(r.keys, "");
        EXPECT_EQ(s.type_news, c.type != nullptr);
        if (c.type) {
            EXPECT_EQ(s.terminal_type, c.type);
        }
        EXPECT_EQ(s.size_news, c.cols != 0);
        EXPECT_EQ(s.cols, c.cols);
        EXPECT_EQ(s.rows, c.rows);
        EXPECT_EQ(telnet_settled(s), c.settled);
    }
}

TEST(Telnet, OutputDoublesEvery0xFFAndNothingElse) {
    struct {
        std::string in, wire;
    } cases[] = {
        {"", ""},
        {"plain \n\r\x1b[0m", "plain \n\r\x1b[0m"},
        {"\xFF", "\xFF\xFF"},
        {"a\xFF\xFF" "b\xFE", "a\xFF\xFF\xFF\xFF" "b\xFE"},
        {"\0\xFF\0"s, "\0\xFF\xFF\0"s},
    };
    for (const auto& c : cases) {
        std::string wire = "kept";
        telnet_output(c.in, wire);
        EXPECT_EQ(wire, "kept" + c.wire);
        // And the door's own input side reads it back as it was.
        TelnetState s;
        std::string keys, reply;
        telnet_input(s, c.wire, keys, reply);
        EXPECT_EQ(keys, c.in);
        EXPECT_EQ(reply, "");
    }
}

TEST(Telnet, OpeningIsSentOnce) {
    TelnetState s;
    std::string reply;
    telnet_start(s, reply);
    telnet_start(s, reply);
    EXPECT_EQ(reply, OPENING);
}

}  // namespace
