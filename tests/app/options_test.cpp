// The command line read and resolved: usage errors, and the settings each
// set-up of options and link gets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/options.h"

namespace {

// Feeds command lines through two stages and compares the results with tables of expected values.
// First parse_options turns the arguments into an Options or a Failure; then resolve joins the
// Options with Facts about the link (TERM, ssh, terminal or not, drop file, socket) into a Plan.
// The error table and the values test stop after the first stage, the help test reads only the
// finished text, and the others check the Plan. Table rows share no state: Options, and Plan where
// there is one, are built anew inside the loops.
Failure parse(const std::vector<std::string>& args, Options& o) {
    // The program name takes slot 0, as in main, so args start at index 1. There is no closing
    // null pointer here as there is in main's argv; the count alone marks the end.
    std::vector<const char*> argv = {"talapply"};
    // These pointers reach into args. Some tests pass a temporary list that is gone by the time
    // they read o, so o has to hold its own text and not these pointers.
    for (const std::string& a : args) argv.push_back(a.c_str());
    return parse_options(static_cast<int>(argv.size()), argv.data(), o);
}

// One command line and the exact text its failure prints, line end included. An empty list stands
// for the program started with no arguments.
struct UsageCase {
    std::vector<std::string> args;
    const char* line;  // the usage line, "" when the arguments are good
};

const UsageCase USAGE_CASES[] = {
    // args                                          line
    { {},                                            "" },
    { {"--help"},                                    "" },
    { {"--idle-timeout", "0"},                       "" },
    { {"--idle-timeout=86400"},                      "" },
    { {"--charset=auto", "--emulation", "auto"},     "" },
    { {"--"},                                        "" },
    { {"--frobnicate"},                              "talapply: unknown option '--frobnicate'\n" },
    { {"-h"},                                        "talapply: unknown option '-h'\n" },
    { {"--help=yes"},                                "talapply: --help takes no value\n" },
    { {"file.APP"},                                  "talapply: no operand is taken: 'file.APP'\n" },
    { {"-"},                                         "talapply: no operand is taken: '-'\n" },
    { {"--", "--help"},                              "talapply: no operand is taken: '--help'\n" },
    { {"--telnet", "x"},                             "talapply: no operand is taken: 'x'\n" },
    { {"--dropfile"},                                "talapply: --dropfile needs a value (PATH)\n" },
    { {"--dropfile="},                               "talapply: bad value '' for --dropfile (PATH)\n" },
    { {"--charset", "latin1"},                       "talapply: bad value 'latin1' for --charset (auto|utf8|cp437)\n" },
    { {"--emulation=vt52"},                          "talapply: bad value 'vt52' for --emulation (auto|xterm|ansi-bbs)\n" },
    { {"--idle-timeout", "-1"},                      "talapply: bad value '-1' for --idle-timeout (SECONDS)\n" },
    { {"--idle-timeout", "5m"},                      "talapply: bad value '5m' for --idle-timeout (SECONDS)\n" },
    { {"--idle-timeout", "86401"},                   "talapply: bad value '86401' for --idle-timeout (SECONDS)\n" },
    { {"--idle-timeout", "99999999999999999999"},    "talapply: bad value '99999999999999999999' for --idle-timeout (SECONDS)\n" },
    { {"--telnet", "--telnet"},                      "talapply: --telnet given twice\n" },
    { {"--unknown\x1b[2J"},                          "talapply: unknown option '--unknown?[2J'\n" },
    { {"--max-inbox", "0"},                          "talapply: bad value '0' for --max-inbox (FILES)\n" },
    { {"--max-inbox", "ten"},                        "talapply: bad value 'ten' for --max-inbox (FILES)\n" },
    { {"--max-inbox-size", "5X"},                    "talapply: bad value '5X' for --max-inbox-size (SIZE)\n" },
    { {"--max-inbox-size", "K"},                     "talapply: bad value 'K' for --max-inbox-size (SIZE)\n" },
    { {"--max-inbox-size", "2000000G"},              "talapply: bad value '2000000G' for --max-inbox-size (SIZE)\n" },
    { {"--notify-timeout", "0"},                     "talapply: bad value '0' for --notify-timeout (SECONDS)\n" },
    { {"--log="},                                    "talapply: bad value '' for --log (FILE|-)\n" },
    { {"--remote-note", "a\tb"},                     "talapply: bad value 'a?b' for --remote-note (TEXT)\n" },
    { {"--from="},                                   "talapply: bad value '' for --from (ADDRESS)\n" },
};

// A good row must give no Failure and a bad one the whole message. Status 2 is the one the help
// text lists for usage errors.
TEST(Options, UsageErrorsAreOneLineAndStatusTwo) {
    for (const UsageCase& c : USAGE_CASES) {
        Options o;
        const Failure f = parse(c.args, o);
        std::string shown;
        // Brackets keep the arguments apart in a failed check: {"--idle-timeout", "5m"} shows as "
        // [--idle-timeout] [5m]". The row without arguments shows nothing.
        for (const std::string& a : c.args) shown += " [" + a + "]";
        // Success counts as the empty text, so this one comparison catches a wrong message, an
        // error that was missed and an error that should not be there.
        EXPECT_EQ(f ? f.line() : "", c.line) << shown;
        if (f) {
            EXPECT_EQ(f.status, 2) << shown;
        }
    }
}

// One command line mixes both spellings and the flag without a value, so a value taken wrongly
// would also upset the options after it.
TEST(Options, ValuesAreTakenSpacedOrAfterEquals) {
    Options o;
    // An ASSERT, since after a failed parse the fields below would tell nothing.
    ASSERT_FALSE(parse({"--dropfile", "/bbs/node3/door32.sys", "--save-dir=/srv/inbox", "--notify",
                        "mail -s new sysop", "--charset", "cp437", "--emulation=xterm", "--idle-timeout", "90",
                        "--telnet"},
                       o));
    EXPECT_EQ(o.dropfile, "/bbs/node3/door32.sys");
    EXPECT_EQ(o.save_dir, "/srv/inbox");
    // The spaces survive: the command is a single argument and is kept whole.
    EXPECT_EQ(o.notify, "mail -s new sysop");
    // The flag is checked beside the value because a choice has to win over what the link
    // suggests, as in the SET_UPS row "ansi-bbs, utf8 chosen".
    EXPECT_TRUE(o.charset_given);
    EXPECT_EQ(o.charset, Charset::CP437);
    EXPECT_TRUE(o.emulation_given);
    EXPECT_EQ(o.emulation, Emulation::XTERM);
    EXPECT_EQ(o.idle_timeout_s, 90);
    EXPECT_TRUE(o.telnet);
    EXPECT_FALSE(o.help);
    // A value that looks like an option is still the value.
    Options v;
    ASSERT_FALSE(parse({"--notify", "--help"}, v));
    EXPECT_EQ(v.notify, "--help");
    // The argument was used up as the value of --notify and not read a second time as an option.
    EXPECT_FALSE(v.help);
}

// What --help writes from the program's tables and constants, line for line:
// the synopsis from the options, the BBS TERM names, the idle limit, the
// screen's size and the exit statuses.
TEST(Options, HelpIsWrittenFromTheTables) {
    const std::string help = help_text();
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = help.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(help.substr(start, end - start));
        // It fits the terminal it is read on.
        EXPECT_LE(lines.back().size(), 80u) << lines.back();
    }
    EXPECT_EQ(start, help.size()) << "the text ends in a line end";
    ASSERT_GE(lines.size(), 12u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 10),
              (std::vector<std::string>{
                  "Usage: talapply [--dropfile PATH] [--save-dir DIR] [--max-inbox FILES]",
                  "                [--max-inbox-size SIZE] [--notify CMD]",
                  "                [--notify-timeout SECONDS] [--charset auto|utf8|cp437]",
                  "                [--emulation auto|xterm|ansi-bbs] [--idle-timeout SECONDS]",
                  "                [--telnet] [--line-mode] [--log FILE|-] [--link NAME]",
                  "                [--from ADDRESS] [--remote-note TEXT] [--kit DIR]",
                  "       talapply --dropfile-check FILE | --kit-check DIR | --kit-export DIR |",
                  "                --help | --version",
                  "A demo group's application form (TALVERIMOND's, or a kit's), full screen on a",
                  "terminal of 80x25, or one question a line (--line-mode).",
              }));
    EXPECT_NE(help.find("auto picks ansi-bbs and cp437 in door mode and for TERM ansi, ansi-bbs, pcansi,\n"
                        "scoansi, syncterm, pc3 or cons25, else xterm and utf8. Without --idle-timeout\n"
                        "the idle limit is 300 seconds with --dropfile or --telnet, when standard input\n"
                        "is not a terminal, or when SSH_CONNECTION is set; on any other terminal (a local\n"
                        "one, the pty of telnetd) there is none.\n"),
              std::string::npos)
        << help;
    EXPECT_EQ(std::vector<std::string>(lines.end() - 8, lines.end()),
              (std::vector<std::string>{
                  "Exit status:",
                  "  0      the application was saved, or Esc left the menu",
                  "  1      a file step failed, the inbox is full, or the terminal cannot be used",
                  "  2      a usage error: an unknown option, an operand, a bad value, a bad drop",
                  "         file or kit, a save directory that cannot be written to",
                  "  3      the time ran out (idle limit, or the drop file's time left)",
                  "  129    hang-up: the caller or the terminal went away",
                  "  128+N  ended by signal N (143: SIGTERM; 130: Ctrl-C on the too-small screen)",
              }));
    EXPECT_EQ(version_text().rfind("talapply ", 0), 0u);
}

// The settings each set-up gets.
struct LinkSetUp {
    // Names the row in a failed check. The rows fill the fields by position, so the order here and
    // in the table must change together; a field added at the end would silently be zero in the
    // old rows.
    const char* what;
    std::vector<std::string> args;
    // The empty string stands for TERM not being set.
    std::string term;
    bool ssh;
    bool stdin_tty;
    bool door;        // a drop file is given (DropFile below)
    int socket;       // drop_socket's answer
    // expected
    Transport transport;
    int fd;           // in and out
    Emulation emulation;
    Charset charset;
    // Seconds; 0 means no idle limit, either by default on a local terminal or because
    // --idle-timeout=0 asked for it.
    int idle;
    std::int64_t quiet;
    bool probe;
    // Seconds from the drop file, or 0 where there is none.
    std::int64_t time_left;
};

// The two values expected in esc_quiet_ms. Taken from the program's own constants, so the table
// checks which one is chosen and goes on holding when the numbers are tuned.
constexpr std::int64_t LOCAL = ESC_DELAY_MS;
constexpr std::int64_t REMOTE = REMOTE_ESC_QUIET_MS;
// Short names, so that a set-up fits on one row of the table.
constexpr auto TERMINAL = Transport::TERMINAL;
constexpr auto STREAM = Transport::STREAM;
constexpr auto TELNET = Transport::TELNET;
constexpr auto XTERM = Emulation::XTERM;
constexpr auto BBS = Emulation::ANSI_BBS;
constexpr auto UTF8 = Charset::UTF8;
constexpr auto CP437 = Charset::CP437;

// Emulation and charset each default from the link, not from one another: "--emulation ansi-bbs"
// on a stream still gets UTF8, and "--charset utf8" under TERM ansi still gets BBS. A drop file
// outranks TERM, so "door on a pty" is BBS and CP437 although TERM says xterm. --telnet outranks
// the terminal, and a socket gives TELNET even without that option. TERM has to match a listed
// name in full: "ansi-w" counts as xterm.
const LinkSetUp SET_UPS[] = {
    // what                     args                                   TERM        ssh    tty    door   sock  transport fd  emulation charset idle quiet   probe  left
    { "local xterm",            {},                                    "xterm",    false, true,  false, -1,   TERMINAL, 0,  XTERM,    UTF8,   0,   LOCAL,  false, 0 },
    { "local, TERM unset",      {},                                    "",         false, true,  false, -1,   TERMINAL, 0,  XTERM,    UTF8,   0,   LOCAL,  false, 0 },
    { "local idle given",       {"--idle-timeout", "60"},              "xterm",    false, true,  false, -1,   TERMINAL, 0,  XTERM,    UTF8,   60,  LOCAL,  false, 0 },
    { "syncterm's TERM",        {},                                    "syncterm", false, true,  false, -1,   TERMINAL, 0,  BBS,      CP437,  0,   LOCAL,  false, 0 },
    { "cons25",                 {},                                    "cons25",   false, true,  false, -1,   TERMINAL, 0,  BBS,      CP437,  0,   LOCAL,  false, 0 },
    { "ansi-bbs, utf8 chosen",  {"--charset", "utf8"},                 "ansi",     false, true,  false, -1,   TERMINAL, 0,  BBS,      UTF8,   0,   LOCAL,  false, 0 },
    { "xterm, cp437 chosen",    {"--charset", "cp437"},                "xterm",    false, true,  false, -1,   TERMINAL, 0,  XTERM,    CP437,  0,   LOCAL,  false, 0 },
    { "ansi-ish, not listed",   {},                                    "ansi-w",   false, true,  false, -1,   TERMINAL, 0,  XTERM,    UTF8,   0,   LOCAL,  false, 0 },
    { "over ssh",               {},                                    "xterm",    true,  true,  false, -1,   TERMINAL, 0,  XTERM,    UTF8,   300, REMOTE, false, 0 },
    { "over ssh, idle off",     {"--idle-timeout=0"},                  "xterm",    true,  true,  false, -1,   TERMINAL, 0,  XTERM,    UTF8,   0,   REMOTE, false, 0 },
    { "stream (pipes)",         {},                                    "xterm",    false, false, false, -1,   STREAM,   0,  XTERM,    UTF8,   300, REMOTE, true,  0 },
    { "stream, emulation given",{"--emulation", "ansi-bbs"},           "",         false, false, false, -1,   STREAM,   0,  BBS,      UTF8,   300, REMOTE, true,  0 },
    { "inetd telnet",           {"--telnet"},                          "",         false, false, false, -1,   TELNET,   0,  XTERM,    UTF8,   300, REMOTE, true,  0 },
    { "telnet on a tty",        {"--telnet"},                          "xterm",    false, true,  false, -1,   TELNET,   0,  XTERM,    UTF8,   300, REMOTE, true,  0 },
    { "door, socket",           {"--dropfile", "d"},                   "",         false, false, true,  7,    TELNET,   7,  BBS,      CP437,  300, REMOTE, true,  2520 },
    { "door, socket, --telnet", {"--dropfile", "d", "--telnet"},       "",         false, false, true,  7,    TELNET,   7,  BBS,      CP437,  300, REMOTE, true,  2520 },
    { "door, standard I/O",     {"--dropfile", "d"},                   "",         false, false, true,  -1,   STREAM,   0,  BBS,      CP437,  300, REMOTE, true,  2520 },
    { "door, stdio telnet",     {"--dropfile", "d", "--telnet"},       "",         false, false, true,  -1,   TELNET,   0,  BBS,      CP437,  300, REMOTE, true,  2520 },
    { "door on a pty",          {"--dropfile", "d"},                   "xterm",    false, true,  true,  -1,   TERMINAL, 0,  BBS,      CP437,  300, REMOTE, true,  2520 },
    { "door, xterm utf8 asked", {"--dropfile", "d", "--emulation", "xterm", "--charset", "utf8", "--idle-timeout", "30"},
                                                                       "",         false, true,  true,  -1,   TERMINAL, 0,  XTERM,    UTF8,   30,  REMOTE, true,  2520 },
};

// Builds the facts of each row by hand, so neither the real environment nor a real drop file is
// needed to reach a set-up.
TEST(Options, EachSetUpGetsItsSettings) {
    for (const LinkSetUp& s : SET_UPS) {
        SCOPED_TRACE(s.what);
        Options o;
        ASSERT_FALSE(parse(s.args, o));
        DropFile drop;
        // Set for every row, even those without a socket. "door, standard I/O" still expects
        // STREAM, so this field alone must not turn the link into telnet.
        drop.comm = DropComm::telnet;
        drop.handle = s.socket;
        // 42 minutes; the door rows expect the same number back in time_left_s.
        drop.seconds_left = 2520;
        // drop is filled in for every row but handed over only for a door; a null pointer is how
        // Facts says there is no drop file. The last field, accessible, keeps its default here.
        Facts facts{s.term, s.ssh, s.stdin_tty, s.door ? &drop : nullptr, s.socket};
        Plan plan;
        resolve(o, facts, plan);
        const TerminalSettings& t = plan.terminal;
        EXPECT_EQ(t.transport, s.transport);
        EXPECT_EQ(t.in_fd, s.fd);
        // A socket carries both directions, so 7 is read and written as 7, while standard input,
        // 0, is paired with standard output, 1.
        EXPECT_EQ(t.out_fd, s.fd == 0 ? 1 : s.fd);
        EXPECT_EQ(t.profile.emulation, s.emulation);
        EXPECT_EQ(t.profile.charset, s.charset);
        // Keys have to be read in the charset the screen is drawn in, so the two settings must
        // move together, also when --charset goes against the emulation.
        EXPECT_EQ(t.keys.cp437_input, s.charset == CP437);
        // Off in every set-up, those with the xterm emulation included.
        EXPECT_FALSE(t.profile.rep);
        EXPECT_EQ(t.idle_timeout_s, s.idle);
        EXPECT_EQ(t.keys.esc_quiet_ms, s.quiet);
        // Expected on streams, telnet and all doors, even a door on a pty; a plain terminal goes
        // without, also over ssh.
        EXPECT_EQ(t.probe_size, s.probe);
        EXPECT_EQ(t.time_left_s, s.time_left);
        EXPECT_EQ(plan.door, s.door);
        // Of these, only a terminal without TERM is asked line by line.
        EXPECT_EQ(plan.line_mode, std::string_view(s.term).empty() && s.stdin_tty && !s.door);
        // No row gives --save-dir; the next test covers the case where it is given.
        EXPECT_FALSE(plan.keep);
        EXPECT_EQ(plan.save_dir, "");
    }
}

// Giving a directory is what turns keep on. The command is passed on as one string, not split into
// words.
TEST(Options, SaveDirKeepsAndNotifyIsPassedOn) {
    Options o;
    ASSERT_FALSE(parse({"--save-dir", "/srv/inbox", "--notify", "echo new"}, o));
    Plan plan;
    resolve(o, Facts{"xterm", false, true, nullptr, -1}, plan);
    EXPECT_TRUE(plan.keep);
    EXPECT_EQ(plan.save_dir, "/srv/inbox");
    EXPECT_EQ(plan.notify, "echo new");
}

// The host's limits and the log: what is given, and the defaults.
TEST(Options, LimitsAndTheLogArePassedOn) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool stdin_tty;
        long long files, bytes;
        int notify_s;
        LogTo log;
        const char* log_file;
    };
    const Case cases[] = {
        // what                    args                                                  tty    files bytes       notify log             file
        {"local defaults",         {},                                                   true,  0,    0,          30,    LogTo::NONE,    ""},
        {"remote defaults",        {},                                                   false, 0,    0,          30,    LogTo::SYSLOG,  ""},
        {"limits given",           {"--max-inbox", "500", "--max-inbox-size=2M"},        true,  500,  2 << 20,    30,    LogTo::NONE,    ""},
        {"size in bytes, K, G",    {"--max-inbox-size", "4096"},                         false, 0,    4096,       30,    LogTo::SYSLOG,  ""},
        {"size in KiB",            {"--max-inbox-size", "64k"},                          false, 0,    64 << 10,   30,    LogTo::SYSLOG,  ""},
        {"size in GiB",            {"--max-inbox-size", "3G"},                           false, 0,    3LL << 30,  30,    LogTo::SYSLOG,  ""},
        {"notify limit",           {"--notify-timeout", "5"},                            true,  0,    0,          5,     LogTo::NONE,    ""},
        {"log to a file",          {"--log", "/var/log/talapply.log"},                   false, 0,    0,          30,    LogTo::FILE,    "/var/log/talapply.log"},
        {"log to standard error",  {"--log=-"},                                          true,  0,    0,          30,    LogTo::STDERR,  ""},
        {"a wrapper's telnet call", {"--link", "telnet", "--from", "10.0.0.7"},          true,  0,    0,          30,    LogTo::SYSLOG,  ""},
        {"an address alone",       {"--from", "10.0.0.7"},                               true,  0,    0,          30,    LogTo::SYSLOG,  ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Options o;
        ASSERT_FALSE(parse(c.args, o));
        Plan plan;
        resolve(o, Facts{"xterm", false, c.stdin_tty, nullptr, -1}, plan);
        EXPECT_EQ(plan.max_inbox_files, c.files);
        EXPECT_EQ(plan.max_inbox_bytes, c.bytes);
        EXPECT_EQ(plan.notify_timeout_s, c.notify_s);
        EXPECT_EQ(plan.log, c.log);
        EXPECT_EQ(plan.log_file, c.log_file);
    }
}

// Line by line where it is asked for, and where the full screen cannot
// serve; nowhere else.
struct LineCase {
    const char* what;
    std::vector<std::string> args;
    // Empty for TERM not set, as in LinkSetUp.
    const char* term;
    bool stdin_tty;
    // An int and not the enum, so that -1 is free to mean none; this needs the enum's values to be
    // zero or more.
    int door;  // -1: no drop file; else its DropEmulation
    bool accessible;
    bool line_mode;
};

// Read the rows in pairs. An unset TERM leads to line mode on a terminal but not on a stream,
// where none is expected. With a drop file its emulation decides and TERM is passed over: ascii
// gives line mode even on an xterm pty, while avatar on a dumb pty keeps the full screen.
// --line-mode and ACCESSIBLE work with or without a terminal.
const LineCase LINE_CASES[] = {
    // what                          args               term     tty    door                             acc    line
    { "asked for",                   {"--line-mode"},   "xterm", true,  -1,                              false, true  },
    { "asked for on a stream",       {"--line-mode"},   "",      false, -1,                              false, true  },
    { "TERM dumb",                   {},                "dumb",  true,  -1,                              false, true  },
    { "TERM not set",                {},                "",      true,  -1,                              false, true  },
    { "ACCESSIBLE",                  {},                "xterm", true,  -1,                              true,  true  },
    { "ACCESSIBLE over telnet",      {"--telnet"},      "",      false, -1,                              true,  true  },
    { "a door caller on ASCII",      {"--dropfile=d"},  "",      false, int(DropEmulation::ascii),       false, true  },
    { "an ASCII caller on a pty",    {"--dropfile=d"},  "xterm", true,  int(DropEmulation::ascii),       false, true  },
    { "xterm",                       {},                "xterm", true,  -1,                              false, false },
    { "a stream knows no TERM",      {},                "",      false, -1,                              false, false },
    { "a door caller on ANSI",       {"--dropfile=d"},  "",      false, int(DropEmulation::ansi),        false, false },
    { "a door on a dumb pty",        {"--dropfile=d"},  "dumb",  true,  int(DropEmulation::avatar),      false, false },
};

// Checks the mode alone; the other settings of a link are covered by SET_UPS.
TEST(Options, LineModeIsTakenWhereAskedForOrNeeded) {
    for (const LineCase& c : LINE_CASES) {
        SCOPED_TRACE(c.what);
        Options o;
        ASSERT_FALSE(parse(c.args, o));
        DropFile drop;
        // Without a drop file the emulation keeps its default, which resolve does not get to see,
        // as the facts then hold a null pointer.
        if (c.door >= 0) drop.emulation = static_cast<DropEmulation>(c.door);
        // The socket is -1 throughout, so the door rows run on standard input and output.
        Facts facts{c.term, false, c.stdin_tty, c.door >= 0 ? &drop : nullptr, -1, c.accessible};
        Plan plan;
        resolve(o, facts, plan);
        EXPECT_EQ(plan.line_mode, c.line_mode);
    }
}

}  // namespace
