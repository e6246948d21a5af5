// The drop-file reader: the variants boards write, and the broken ones.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "door/dropfile.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace {

using namespace std::string_literals;

std::string join(const std::vector<std::string>& lines, const std::string& eol) {
    std::string out;
    for (const std::string& l : lines) out += l + eol;
    return out;
}

// DOOR32.SYS as Synchronet, Mystic or ENiGMA write it.
std::vector<std::string> door32(std::string comm = "2", std::string handle = "5", std::string minutes = "42",
                                std::string emulation = "1", std::string node = "3") {
    return {comm, handle, "38400", "Cool Board", "17", "Ann Real", "annie", "50", minutes, emulation, node};
}

// A 52-line DOOR.SYS; lines not read hold the sample values of the layout.
std::vector<std::string> doorsys(std::string seconds = "7560", std::string minutes = "126",
                                 std::string graphics = "GR", std::string node = "1") {
    std::vector<std::string> l = {
        "COM1:", "2400", "8", node, "19200", "Y", "Y", "Y", "Y", "Ann Real", "Lewisville, Tx.",
        "214 221-7814", "214 221-7814", "PASSWORD", "110", "1456", "03/14/88", seconds, minutes, graphics,
        "23", "Y", "1,2,3,4,5,6,7", "7", "01/01/99", "1", "Y", "0", "0", "0", "999999",
        "10/22/88", "G:\\GAP\\MAIN", "G:\\GAP\\GEN", "Sysop", "annie", "00:05", "Y", "N", "Y", "7", "0",
        "02/02/94", "10:00", "09:00", "32768", "0", "0", "0", "a comment", "0", "0"};
    return l;
}

// DORINFO1.DEF as the RBBS layout has it.
std::vector<std::string> dorinfo(std::string port = "COM1", std::string graphics = "1", std::string minutes = "60") {
    return {"Cool Board", "Sid", "Sysop", port, "38400 BAUD,N,8,1", "0", "Ann", "Real", "Lewisville, Tx.",
            graphics, "10", minutes, "-1"};
}

std::vector<std::string> first(std::vector<std::string> l, std::size_t n) {
    l.resize(n);
    return l;
}

std::vector<std::string> with(std::vector<std::string> l, std::size_t line, std::string value) {
    l[line - 1] = std::move(value);
    return l;
}

struct Good {
    const char* what;
    std::string bytes;
    DropFormat format;
    DropComm comm;
    int handle;
    int seconds;
    DropEmulation emulation;
    int node;
    const char* real_name;
    const char* alias;
};

const DropFormat D32 = DropFormat::door32;
const DropFormat DSYS = DropFormat::doorsys;
const DropFormat DINF = DropFormat::dorinfo;
const DropComm TEL = DropComm::telnet;
const DropComm LOC = DropComm::local;
const DropEmulation ANSI = DropEmulation::ansi;

// Each variant, the fields read from it.
const Good GOOD[] = {
    // what                          bytes                                                format comm handle secs  emulation              node name        alias
    {"DOOR32 socket, CR LF",         join(door32(), "\r\n"),                              D32,   TEL, 5,     2520, ANSI,                  3,   "Ann Real", "annie"},
    {"DOOR32 socket, LF",            join(door32(), "\n"),                                D32,   TEL, 5,     2520, ANSI,                  3,   "Ann Real", "annie"},
    {"DOOR32 no final line end",     join(door32(), "\r\n").substr(0, join(door32(), "\r\n").size() - 2),
                                                                                          D32,   TEL, 5,     2520, ANSI,                  3,   "Ann Real", "annie"},
    {"DOOR32 with DOS EOF byte",     join(door32(), "\r\n") + "\x1A",                     D32,   TEL, 5,     2520, ANSI,                  3,   "Ann Real", "annie"},
    {"DOOR32 standard I/O, -1",      join(door32("2", "-1"), "\n"),                       D32,   TEL, -1,    2520, ANSI,                  3,   "Ann Real", "annie"},
    {"DOOR32 local",                 join(door32("0", "0"), "\r\n"),                      D32,   LOC, 0,     2520, ANSI,                  3,   "Ann Real", "annie"},
    {"DOOR32 blanks around numbers", join(door32(" 2 ", "\t7", " 10 ", "1 ", " 12"), "\n"), D32, TEL, 7,     600,  ANSI,                  12,  "Ann Real", "annie"},
    {"DOOR32 seconds on line 9",     join(door32("2", "5", "5400"), "\n"),                D32,   TEL, 5,     5400, ANSI,                  3,   "Ann Real", "annie"},
    {"DOOR32 a day's minutes",       join(door32("2", "5", "1440"), "\n"),                D32,   TEL, 5,     86400, ANSI,                 3,   "Ann Real", "annie"},
    {"DOOR32 huge time clamped",     join(door32("2", "5", "999999999"), "\n"),           D32,   TEL, 5,     86400, ANSI,                 3,   "Ann Real", "annie"},
    {"DOOR32 zero time: an hour",    join(door32("2", "5", "0"), "\n"),                   D32,   TEL, 5,     3600, ANSI,                  3,   "Ann Real", "annie"},
    {"DOOR32 negative time: an hour", join(door32("2", "5", "-5"), "\n"),                 D32,   TEL, 5,     3600, ANSI,                  3,   "Ann Real", "annie"},
    {"DOOR32 time of 30 digits",     join(door32("2", "5", std::string(30, '9')), "\n"),  D32,   TEL, 5,     86400, ANSI,                 3,   "Ann Real", "annie"},
    {"DOOR32 time of -30 digits",    join(door32("2", "5", "-" + std::string(30, '9')), "\n"), D32, TEL, 5,  3600, ANSI,                  3,   "Ann Real", "annie"},
    {"DOOR32 leading zeros",         join(door32("2", "0000000000000000000007"), "\n"),   D32,   TEL, 7,     2520, ANSI,                  3,   "Ann Real", "annie"},
    {"DOOR32 CR line ends",          join(door32(), "\r"),                                D32,   TEL, 5,     2520, ANSI,                  3,   "Ann Real", "annie"},
    {"DOOR32 avatar",                join(door32("2", "5", "42", "2"), "\n"),             D32,   TEL, 5,     2520, DropEmulation::avatar, 3,   "Ann Real", "annie"},
    {"DOOR32 RIP",                   join(door32("2", "5", "42", "3"), "\n"),             D32,   TEL, 5,     2520, DropEmulation::rip,    3,   "Ann Real", "annie"},
    {"DOOR32 ASCII parsed",          join(door32("2", "5", "42", "0"), "\n"),             D32,   TEL, 5,     2520, DropEmulation::ascii,  3,   "Ann Real", "annie"},
    {"DOOR32 extra lines ignored",   join(door32(), "\n") + "extra\n\n",                  D32,   TEL, 5,     2520, ANSI,                  3,   "Ann Real", "annie"},
    {"DOOR32 CP437 name, DEL",       join(with(door32(), 6, "J\x84rvi\x7F"), "\n"),        D32,   TEL, 5,     2520, ANSI,                  3,   "J\x84rvi?", "annie"},
    {"DOOR.SYS 52 lines, seconds",   join(doorsys(), "\r\n"),                             DSYS,  LOC, -1,    7560, ANSI,                  1,   "Ann Real", "annie"},
    {"DOOR.SYS 52 lines, LF",        join(doorsys(), "\n"),                               DSYS,  LOC, -1,    7560, ANSI,                  1,   "Ann Real", "annie"},
    {"DOOR.SYS 31 lines",            join(first(doorsys(), 31), "\r\n"),                  DSYS,  LOC, -1,    7560, ANSI,                  1,   "Ann Real", ""},
    {"DOOR.SYS minutes only",        join(doorsys("", "20"), "\r\n"),                     DSYS,  LOC, -1,    1200, ANSI,                  1,   "Ann Real", "annie"},
    {"DOOR.SYS zero seconds",        join(doorsys("0", "20"), "\r\n"),                    DSYS,  LOC, -1,    1200, ANSI,                  1,   "Ann Real", "annie"},
    {"DOOR.SYS no time at all",      join(doorsys("0", "0"), "\r\n"),                     DSYS,  LOC, -1,    3600, ANSI,                  1,   "Ann Real", "annie"},
    {"DOOR.SYS CR line ends",        join(doorsys(), "\r"),                               DSYS,  LOC, -1,    7560, ANSI,                  1,   "Ann Real", "annie"},
    {"DOOR.SYS lower-case gr, COM0", join(with(doorsys("7560", "126", "gr", "9"), 1, "COM0"), "\n"),
                                                                                          DSYS,  LOC, -1,    7560, ANSI,                  9,   "Ann Real", "annie"},
    {"DOOR.SYS RIP",                 join(doorsys("7560", "126", "RIP"), "\n"),           DSYS,  LOC, -1,    7560, DropEmulation::rip,    1,   "Ann Real", "annie"},
    {"DOOR.SYS NG parsed as ASCII",  join(doorsys("7560", "126", "NG"), "\n"),            DSYS,  LOC, -1,    7560, DropEmulation::ascii,  1,   "Ann Real", "annie"},
    {"DOOR.SYS 7E parsed as ASCII",  join(doorsys("7560", "126", "7E"), "\n"),            DSYS,  LOC, -1,    7560, DropEmulation::ascii,  1,   "Ann Real", "annie"},
    {"DORINFO CR LF",                join(dorinfo(), "\r\n"),                             DINF,  LOC, -1,    3600, ANSI,                  1,   "Ann Real", ""},
    {"DORINFO local, LF",            join(dorinfo("COM0"), "\n"),                          DINF,  LOC, -1,    3600, ANSI,                  1,   "Ann Real", ""},
    {"DORINFO ASCII caller",         join(dorinfo("COM2", "0", "15"), "\r\n"),            DINF,  LOC, -1,    900,  DropEmulation::ascii,  1,   "Ann Real", ""},
    {"DORINFO one name, DOS EOF",    join(with(dorinfo(), 8, ""), "\r\n") + "\x1A",        DINF,  LOC, -1,    3600, ANSI,                  1,   "Ann",      ""},
};

class DropGood : public ::testing::TestWithParam<Good> {};

TEST_P(DropGood, FieldsRead) {
    const Good& g = GetParam();
    DropFile d;
    d.real_name = "left over";
    const Failure f = parse_dropfile(g.bytes, d);
    ASSERT_FALSE(f) << g.what << ": " << f.line();
    EXPECT_EQ(d.format, g.format) << g.what;
    EXPECT_EQ(d.comm, g.comm) << g.what;
    EXPECT_EQ(d.handle, g.handle) << g.what;
    EXPECT_EQ(d.seconds_left, g.seconds) << g.what;
    EXPECT_EQ(d.emulation, g.emulation) << g.what;
    EXPECT_EQ(d.node, g.node) << g.what;
    EXPECT_EQ(d.real_name, g.real_name) << g.what;
    EXPECT_EQ(d.alias, g.alias) << g.what;
}

INSTANTIATE_TEST_SUITE_P(Variants, DropGood, ::testing::ValuesIn(GOOD));

struct Bad {
    const char* what;
    std::string bytes;
    const char* line;  // Failure::line() without its line end
};

const std::string BIG_LINE(300, 'x');

// Each broken file, the line that reports it.
const Bad BAD[] = {
    // what                    bytes                                                       line
    {"empty",                  "",                                                         "drop file: empty"},
    {"only a line end",        "\r\n",                                                     "DOOR32.SYS line 1: comm type is not a number"},
    {"serial",                 join(door32("1"), "\r\n"),
     "DOOR32.SYS line 1: comm type 1 is a serial port, which talapply cannot drive: set the door up as a standard I/O door or as a socket (telnet) door"},
    {"unknown comm type",      join(door32("3"), "\n"),                                    "DOOR32.SYS line 1: comm type 3 is outside 0..2"},
    {"comm type not a number", join(door32("telnet"), "\n"),                               "DOOR32.SYS line 1: comm type is not a number"},
    {"handle below -1",        join(door32("2", "-2"), "\n"),                              "DOOR32.SYS line 2: comm handle -2 is outside -1..2147483647"},
    {"handle past int",        join(door32("2", "99999999999"), "\n"),                     "DOOR32.SYS line 2: comm handle 99999999999 is outside -1..2147483647"},
    {"handle of 40 digits",    join(door32("2", std::string(40, '9')), "\n"),              "DOOR32.SYS line 2: comm handle is too large"},
    {"handle of -40 digits",   join(door32("2", "-" + std::string(40, '9')), "\n"),        "DOOR32.SYS line 2: comm handle is too small"},
    {"node of 20 digits",      join(door32("2", "5", "42", "1", std::string(20, '7')), "\n"), "DOOR32.SYS line 11: node number is too large"},
    {"minutes not a number",   join(door32("2", "5", "12m"), "\n"),                        "DOOR32.SYS line 9: time left in minutes is not a number"},
    {"minutes empty",          join(door32("2", "5", ""), "\n"),                           "DOOR32.SYS line 9: time left in minutes is not a number"},
    {"emulation 5",            join(door32("2", "5", "42", "5"), "\n"),                    "DOOR32.SYS line 10: emulation 5 is outside 0..4"},
    {"node too large",         join(door32("2", "5", "42", "1", "70000"), "\n"),           "DOOR32.SYS line 11: node number 70000 is outside 0..65535"},
    {"DOOR32 cut after line 8", join(first(door32(), 8), "\r\n"),                          "DOOR32.SYS line 9: time left in minutes missing: the file ends after line 8"},
    {"DOOR32 cut after line 10", join(first(door32(), 10), "\n"),                          "DOOR32.SYS line 11: node number missing: the file ends after line 10"},
    {"huge line",              join(with(door32(), 4, BIG_LINE), "\n"),                    "DOOR32.SYS line 4: longer than 255 bytes"},
    {"huge file of one line",  std::string(20000, 'x'),                                    "drop file: larger than 16384 bytes"},
    {"NUL in a name",          join(with(door32(), 6, "Ann\0Real"s), "\n"),                "DOOR32.SYS line 6: holds the control byte 0x00, not text"},
    {"lone CR in a line",      join(with(door32(), 3, "384\r00"), "\n"),                   "DOOR32.SYS line 3: holds the control byte 0x0D, not text"},
    {"binary junk",            "\x7F" "ELF\x02\x01\x01\0\0\0"s,                            "DOOR32.SYS line 1: holds the control byte 0x02, not text"},
    {"DOOR.SYS 30 lines",      join(first(doorsys(), 30), "\r\n"),                         "DOOR.SYS line 31: missing: the file ends after line 30"},
    {"DOOR.SYS cut at 19",     join(first(doorsys(), 19), "\r\n"),                         "DOOR.SYS line 20: graphics mode missing: the file ends after line 19"},
    {"DOOR.SYS bad minutes",   join(doorsys("", "soon"), "\r\n"),                          "DOOR.SYS line 19: minutes remaining is not a number"},
    {"DOOR.SYS bad graphics",  join(doorsys("7560", "126", "ANSI"), "\r\n"),               "DOOR.SYS line 20: graphics mode is none of GR, RIP, NG, 7E"},
    {"DOOR.SYS bad node",      join(doorsys("7560", "126", "GR", "one"), "\r\n"),          "DOOR.SYS line 4: node number is not a number"},
    {"DOOR.SYS bad first line", join(with(doorsys(), 1, "COMX"), "\r\n"),                "DOOR.SYS line 1: COM port is not of the form COMn:"},
    {"DOOR.SYS CR, bad node",  join(doorsys("7560", "126", "GR", "x"), "\r"),             "DOOR.SYS line 4: node number is not a number"},
    {"DOOR.SYS junk past 36",  join(with(doorsys(), 45, "\x01\x02"), "\r\n"),              "DOOR.SYS line 45: holds the control byte 0x01, not text"},
    {"DORINFO cut after 12",   join(first(dorinfo(), 12), "\r\n"),                       "DORINFO1.DEF line 13: missing: the file ends after line 12"},
    {"DORINFO cut after 9",    join(first(dorinfo(), 9), "\r\n"),                        "DORINFO1.DEF line 10: graphics missing: the file ends after line 9"},
    {"DORINFO bad graphics",   join(dorinfo("COM1", "ANSI"), "\r\n"),                    "DORINFO1.DEF line 10: graphics is not a number"},
    {"DORINFO bad minutes",    join(dorinfo("COM1", "1", "lots"), "\r\n"),               "DORINFO1.DEF line 12: minutes remaining is not a number"},
    {"UTF-8 byte order mark",  "\xEF\xBB\xBF" + join(door32(), "\r\n"),
     "drop file: begins with a UTF-8 byte order mark (EF BB BF), which no board writes: save the file without it"},
    {"BOM before DOOR.SYS",    "\xEF\xBB\xBF" + join(doorsys(), "\r\n"),
     "drop file: begins with a UTF-8 byte order mark (EF BB BF), which no board writes: save the file without it"},
};

class DropBad : public ::testing::TestWithParam<Bad> {};

TEST_P(DropBad, RefusedNamingTheLine) {
    const Bad& b = GetParam();
    DropFile d;
    d.node = 77;
    const Failure f = parse_dropfile(b.bytes, d);
    ASSERT_TRUE(f) << b.what;
    EXPECT_EQ(f.line(), std::string(b.line) + "\n") << b.what;
    EXPECT_EQ(d.node, 77) << b.what << ": the result was touched";
}

INSTANTIATE_TEST_SUITE_P(Variants, DropBad, ::testing::ValuesIn(BAD));

// The file's name tells the layout where its first line does not: a
// DOOR.SYS whose first line is broken is reported as DOOR.SYS's.
TEST(DropLayout, TheNameTellsDoorSysWhereTheFirstLineDoesNot) {
    const std::string short_broken = join(with(first(doorsys(), 31), 1, "LOCAL"), "\r\n");
    const std::string door32_file = join(door32(), "\r\n");
    struct Case {
        const char* name;
        const std::string* bytes;
        const char* line;  // "" when read
    };
    const Case cases[] = {
        {"/bbs/node1/DOOR.SYS", &short_broken, "DOOR.SYS line 1: COM port is not of the form COMn:"},
        {"door.sys",            &short_broken, "DOOR.SYS line 1: COM port is not of the form COMn:"},
        {"",                    &short_broken, "DOOR.SYS line 1: COM port is not of the form COMn:"},
        {"/bbs/node1/DOOR32.SYS", &door32_file, ""},
        {"DOOR.SYS.bak",        &door32_file, ""},
    };
    for (const Case& c : cases) {
        DropFile d;
        const Failure f = parse_dropfile(*c.bytes, d, c.name);
        EXPECT_EQ(f ? f.line() : "", c.line[0] != '\0' ? std::string(c.line) + "\n" : "") << c.name;
    }
}

// DORINFO's node is its file's name; a DORINFO file whose fourth line is
// broken is still told by that name.
TEST(DropLayout, DorinfoByNameAndItsNode) {
    const std::string good = join(dorinfo(), "\r\n");
    const std::string broken = join(dorinfo("serial"), "\r\n");
    struct Case {
        const char* name;
        const std::string* bytes;
        int node;          // when read
        const char* line;  // "" when read
    };
    const Case cases[] = {
        {"/bbs/node1/DORINFO1.DEF", &good,   1,  ""},
        {"dorinfo7.def",            &good,   7,  ""},
        {"DORINFOB.DEF",            &good,   11, ""},
        {"DORINFO.12",              &good,   12, ""},
        {"drop.txt",                &good,   1,  ""},
        {"DORINFO2.DEF",            &broken, 0,  "DORINFO1.DEF line 4: COM port is not of the form COMn:"},
        {"drop.txt",                &broken, 0,  "DOOR32.SYS line 1: comm type is not a number"},
    };
    for (const Case& c : cases) {
        DropFile d;
        const Failure f = parse_dropfile(*c.bytes, d, c.name);
        EXPECT_EQ(f ? f.line() : "", c.line[0] != '\0' ? std::string(c.line) + "\n" : "") << c.name;
        if (!f) {
            EXPECT_EQ(d.format, DropFormat::dorinfo) << c.name;
            EXPECT_EQ(d.node, c.node) << c.name;
        }
    }
}

// A refused file still tells where its caller is, so that the caller can be
// told: a DOOR32.SYS's socket from lines 1 and 2, else standard I/O.
TEST(DropLink, ARefusedFileStillNamesTheCallersLink) {
    struct Case {
        const char* what;
        std::string bytes;
        DropFormat format;
        DropComm comm;
        int handle;
    };
    const Case cases[] = {
        {"DOOR32 without line 11",  join(first(door32("2", "6"), 10), "\r\n"),    DropFormat::door32,  DropComm::telnet, 6},
        {"DOOR32 standard I/O",     join(first(door32("2", "-1"), 3), "\n"),       DropFormat::door32,  DropComm::telnet, -1},
        {"DOOR32 bad handle",       join(door32("2", "x"), "\n"),                  DropFormat::door32,  DropComm::local,  -1},
        {"DOOR.SYS",                join(first(doorsys(), 20), "\n"),              DropFormat::doorsys, DropComm::local,  -1},
        {"DORINFO",                 join(first(dorinfo(), 5), "\n"),               DropFormat::dorinfo, DropComm::local,  -1},
    };
    for (const Case& c : cases) {
        DropFile d;
        ASSERT_TRUE(parse_dropfile(c.bytes, d)) << c.what;
        const DropFile link = drop_link_of(c.bytes);
        EXPECT_EQ(link.format, c.format) << c.what;
        EXPECT_EQ(link.comm, c.comm) << c.what;
        EXPECT_EQ(link.handle, c.handle) << c.what;
    }
}

// --dropfile-check's text: every line with its meaning and value, the lines
// read marked, the password never shown, then what talapply makes of it.
TEST(DropDescribe, EachLineItsMeaningAndValue) {
    std::string text;
    ASSERT_FALSE(describe_dropfile(join(door32("2", "5", "0"), "\r\n"), "node3/door32.sys", text));
    EXPECT_EQ(text,
              "DOOR32.SYS layout: node3/door32.sys\n"
              "*  1  comm type (0 local, 1 serial, 2 telnet)  2\n"
              "*  2  comm or socket handle                    5\n"
              "   3  baud rate                                38400\n"
              "   4  BBS name and version                     Cool Board\n"
              "   5  user record number                       17\n"
              "*  6  user's real name                         Ann Real\n"
              "*  7  user's handle                            annie\n"
              "   8  security level                           50\n"
              "*  9  time left in minutes                     0\n"
              "* 10  emulation (0 ASCII, 1 ANSI, 2-4 more)    1\n"
              "* 11  node number                              3\n"
              "* the lines talapply reads\n"
              "talapply: the socket on descriptor 5 (standard input and output where it is not open), "
              "closing after 3600 seconds, ANSI, code page 437, node 3\n");

    const Failure bad = describe_dropfile(join(with(doorsys(), 19, "soon"), "\n"), "DOOR.SYS", text);
    EXPECT_EQ(bad.line(), "DOOR.SYS line 19: minutes remaining is not a number\n");
    EXPECT_NE(text.find("* 19  minutes remaining                        soon\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  14  password                                 (not shown)\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("PASSWORD"), std::string::npos) << text;
    EXPECT_EQ(text.find("talapply: "), std::string::npos) << "no summary of a bad file";
}

// The board's code page 437 text shows as UTF-8 on the sysop's terminal.
TEST(DropDescribe, Cp437TextAsUtf8) {
    std::string text;
    ASSERT_FALSE(describe_dropfile(join(with(dorinfo(), 7, "J\x84rg\x7F"), "\r\n"), "DORINFO3.DEF", text));
    EXPECT_EQ(text,
              "DORINFO1.DEF layout: DORINFO3.DEF\n"
              "   1  BBS name                                 Cool Board\n"
              "   2  sysop's first name                       Sid\n"
              "   3  sysop's last name                        Sysop\n"
              "*  4  COM port (COM0 local)                    COM1\n"
              "   5  COM port settings                        38400 BAUD,N,8,1\n"
              "   6  reserved                                 0\n"
              "*  7  caller's first name                      J\u00e4rg?\n"
              "*  8  caller's last name                       Real\n"
              "   9  caller's home town                       Lewisville, Tx.\n"
              "* 10  graphics (0 ASCII, 1 ANSI, 2-3 more)     1\n"
              "  11  caller's security level                  10\n"
              "* 12  minutes remaining                        60\n"
              "  13  end of file (-1)                         -1\n"
              "* the lines talapply reads\n"
              "talapply: standard input and output, closing after 3600 seconds, ANSI, code page 437, node 3\n");
}

// --- the two I/O steps ----------------------------------------------------

TEST(DropRead, RegularFileReadWhole) {
    TempDir dir;
    const std::string bytes = join(door32(), "\r\n");
    write_file(dir.at("DOOR32.SYS"), bytes);
    std::string got = "stale";
    const Failure f = read_dropfile(dir.at("DOOR32.SYS").c_str(), got);
    ASSERT_FALSE(f) << f.line();
    EXPECT_EQ(got, bytes);
}

TEST(DropRead, WhatIsNotASmallRegularFileIsRefused) {
    TempDir dir;
    write_file(dir.at("big"), std::string(DROPFILE_MAX_BYTES + 1, '1'));
    write_file(dir.at("limit"), std::string(DROPFILE_MAX_BYTES, '1'));
    ASSERT_EQ(mkfifo(dir.at("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.at("dir").c_str(), 0700), 0);
    struct {
        std::string name;
        std::string text;  // empty: read
    } cases[] = {
        {"absent", "No such file or directory"},
        {"dir", "not a regular file"},
        {"fifo", "not a regular file"},  // and it did not wait for a writer
        {"big", "larger than 16384 bytes: not a drop file"},
        {"limit", ""},
    };
    for (const auto& c : cases) {
        std::string got = "stale";
        const std::string path = dir.at(c.name);
        const Failure f = read_dropfile(path.c_str(), got);
        EXPECT_EQ(f.text, c.text) << c.name;
        if (f) {
            EXPECT_EQ(f.prefix, "talapply: " + path);
            EXPECT_EQ(got, "stale") << c.name;
        } else {
            EXPECT_EQ(got.size(), DROPFILE_MAX_BYTES);
        }
    }
}

TEST(DropSocket, OnlyAnOpenSocketIsUsed) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const int closed = dup(pipe_fds[0]);
    close(closed);
    struct {
        DropComm comm;
        int handle;
        int socket;
    } cases[] = {
        {DropComm::telnet, pair[0], pair[0]},
        {DropComm::telnet, -1, -1},
        {DropComm::telnet, pipe_fds[0], -1},  // a pipe: standard I/O it is
        {DropComm::telnet, closed, -1},
        {DropComm::telnet, 1 << 20, -1},
        {DropComm::local, pair[1], -1},        // local never takes the socket
    };
    for (const auto& c : cases) {
        DropFile d;
        d.comm = c.comm;
        d.handle = c.handle;
        EXPECT_EQ(drop_socket(d), c.socket) << c.handle;
    }
    close(pair[0]);
    close(pair[1]);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

}  // namespace
