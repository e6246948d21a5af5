// SPDX-License-Identifier: MIT
#include "app/options.h"

#include <signal.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>
#include <span>
#include <vector>

#include "base/cmdline.h"
#include "console/cp437.h"
#include "console/screen.h"

#ifndef TALAPPLY_VERSION
#error "TALAPPLY_VERSION is set by the build"
#endif

namespace {

enum class Opt {
    HELP, VERSION, DROPFILE, SAVE_DIR, MAX_INBOX, MAX_INBOX_SIZE, NOTIFY, NOTIFY_TIMEOUT, CHARSET, EMULATION,
    IDLE_TIMEOUT, TELNET, LINE_MODE, LOG, LINK, FROM, REMOTE_NOTE, KIT, DROPFILE_CHECK, KIT_CHECK, KIT_EXPORT,
};

// The options.  Rules: one entry per option, in the order --help lists them;
// `value` names the option's value (nullptr: it takes none), given as the
// next argument or after "=".  Each option may be given once.
struct OptionSpec {
    Opt opt;
    const char* name;
    const char* value;
    const char* help;
};

const OptionSpec OPTIONS[] = {
    // opt                 name              value                  help
    { Opt::DROPFILE,      "--dropfile",     "PATH",                "door mode: the board's drop file" },
    { Opt::SAVE_DIR,      "--save-dir",     "DIR",                 "save into DIR, never replacing a file" },
    { Opt::MAX_INBOX,     "--max-inbox",    "FILES",               "take no caller once FILES .APP files are in" },
    { Opt::MAX_INBOX_SIZE, "--max-inbox-size", "SIZE",             "or once they hold SIZE bytes (K, M, G)" },
    { Opt::NOTIFY,        "--notify",       "CMD",                 "run CMD through /bin/sh after each save" },
    { Opt::NOTIFY_TIMEOUT, "--notify-timeout", "SECONDS",          "end CMD after SECONDS" },
    { Opt::CHARSET,       "--charset",      "auto|utf8|cp437",     "the characters sent and read" },
    { Opt::EMULATION,     "--emulation",    "auto|xterm|ansi-bbs", "the control sequences sent" },
    { Opt::IDLE_TIMEOUT,  "--idle-timeout", "SECONDS",             "close the form after SECONDS idle (0: never)" },
    { Opt::TELNET,        "--telnet",       nullptr,               "standard input and output: a raw telnet link" },
    { Opt::LINE_MODE,     "--line-mode",    nullptr,               "one question a line, for screen readers" },
    { Opt::LOG,           "--log",          "FILE|-",              "the sysop's log: FILE, or standard error" },
    { Opt::LINK,          "--link",         "NAME",                "a remote caller's link, for the log (telnet)" },
    { Opt::FROM,          "--from",         "ADDRESS",             "a remote caller's address, for the log" },
    { Opt::REMOTE_NOTE,   "--remote-note",  "TEXT",                "TEXT after the last screen, when remote" },
    { Opt::KIT,           "--kit",          "DIR",                 "the group's own form, from its kit in DIR" },
    { Opt::DROPFILE_CHECK, "--dropfile-check", "FILE",             "print what a drop file says, and exit" },
    { Opt::KIT_CHECK,     "--kit-check",    "DIR",                 "print the faults of the kit in DIR, and exit" },
    { Opt::KIT_EXPORT,    "--kit-export",   "DIR",                 "write the built-in kit into DIR, and exit" },
    { Opt::HELP,          "--help",         nullptr,               "this text" },
    { Opt::VERSION,       "--version",      nullptr,               "the version" },
};

// TERM names of BBS terminals.  Rules: one per line, as TERM spells it.
const std::string_view ANSI_TERMS[] = {
    "ansi",
    "ansi-bbs",
    "pcansi",
    "scoansi",
    "syncterm",
    "pc3",
    "cons25",
};

Failure usage(const std::string& why) { return Failure("talapply", why, USAGE_STATUS); }

Failure bad_value(const OptionSpec& entry, std::string_view value) {
    return usage(std::string("bad value '") + shown(value) + "' for " + entry.name + " (" + entry.value + ")");
}

// A whole decimal number within [min, max].
bool number_in(std::string_view value, long long min, long long max, long long& n) {
    const char* end = value.data() + value.size();
    const auto [ptr, ec] = std::from_chars(value.data(), end, n);
    return !value.empty() && ec == std::errc() && ptr == end && n >= min && n <= max;
}

// A size: a number of bytes, or of KiB, MiB or GiB with K, M or G after it.
bool size_in(std::string_view value, long long& bytes) {
    constexpr std::pair<char, int> UNITS[] = {{'K', 10}, {'M', 20}, {'G', 30}};
    int shift = 0;
    for (const auto& [letter, bits] : UNITS) {
        if (!value.empty() && (value.back() == letter || value.back() == letter - 'A' + 'a')) {
            shift = bits;
            value.remove_suffix(1);
        }
    }
    long long n = 0;
    if (!number_in(value, 1, MAX_INBOX_BYTES >> shift, n)) return false;
    bytes = n << shift;
    return true;
}

// The options whose value, a path, a command or a name, is kept as given
// (but never empty).  Rules: one per line, each option of OPTIONS at most
// once.
const TextOption<Opt, Options> TEXT_OPTIONS[] = {
    // opt                  member
    { Opt::DROPFILE,        &Options::dropfile },
    { Opt::SAVE_DIR,        &Options::save_dir },
    { Opt::NOTIFY,          &Options::notify },
    { Opt::LOG,             &Options::log },
    { Opt::LINK,            &Options::link },
    { Opt::FROM,            &Options::from },
    { Opt::KIT,             &Options::kit },
    { Opt::DROPFILE_CHECK,  &Options::dropfile_check },
    { Opt::KIT_CHECK,       &Options::kit_check },
    { Opt::KIT_EXPORT,      &Options::kit_export },
};

// Stores one option (its value checked) into `o`.
Failure store_option(const OptionSpec& entry, std::string_view value, Options& o) {
    if (const auto* text = text_option(TEXT_OPTIONS, entry.opt)) {
        if (value.empty()) return bad_value(entry, value);
        o.*text->to = value;
        return {};
    }
    switch (entry.opt) {
    case Opt::HELP: o.help = true; break;
    case Opt::VERSION: o.version = true; break;
    case Opt::TELNET: o.telnet = true; break;
    case Opt::LINE_MODE: o.line_mode = true; break;
    case Opt::REMOTE_NOTE:
        if (!plain_text(value, MAX_REMOTE_NOTE)) return bad_value(entry, value);
        o.remote_note = value;
        break;
    case Opt::MAX_INBOX:
        if (!number_in(value, 1, MAX_INBOX_FILES, o.max_inbox_files)) return bad_value(entry, value);
        break;
    case Opt::MAX_INBOX_SIZE:
        if (!size_in(value, o.max_inbox_bytes)) return bad_value(entry, value);
        break;
    case Opt::NOTIFY_TIMEOUT: {
        long long n = 0;
        if (!number_in(value, 1, MAX_NOTIFY_S, n)) return bad_value(entry, value);
        o.notify_timeout_s = static_cast<int>(n);
        break;
    }
    case Opt::CHARSET:
        if (value == "auto") break;
        if (!charset_named(value, o.charset)) return bad_value(entry, value);
        o.charset_given = true;
        break;
    case Opt::EMULATION:
        if (value == "auto") break;
        if (!emulation_named(value, o.emulation)) return bad_value(entry, value);
        o.emulation_given = true;
        break;
    case Opt::IDLE_TIMEOUT: {
        int n = -1;
        const char* end = value.data() + value.size();
        const auto [ptr, ec] = std::from_chars(value.data(), end, n);
        if (value.empty() || ec != std::errc() || ptr != end || n < 0 || n > MAX_IDLE_S) return bad_value(entry, value);
        o.idle_timeout_s = n;
        break;
    }
    default:  // TEXT_OPTIONS, stored above
        break;
    }
    return {};
}

}  // namespace

Failure parse_options(int argc, const char* const* argv, Options& options) {
    return read_command_line(argc, argv, OPTIONS, usage, [&options](const OptionSpec& entry, std::string_view value) {
        return store_option(entry, value, options);
    });
}

namespace {

// Where the options' help texts start: right of the longest option.
constexpr std::size_t HELP_COLUMN = 35;
// The longest line of --help: the screen's width.
constexpr std::size_t HELP_WIDTH = SCREEN_COLS;

// The exit statuses.  Rules: one per line, in rising order; `status` is the
// number, or the first of a range written `status` and `range`.
struct ExitStatus {
    int status;
    const char* range;
    const char* when;
};

const ExitStatus EXIT_STATUSES[] = {
    // status            range  when
    { 0,                 "",    "the application was saved, or Esc left the menu" },
    { FAILURE_STATUS,    "",    "a file step failed, the inbox is full, or the terminal cannot be used" },
    { USAGE_STATUS,      "",    "a usage error: an unknown option, an operand, a bad value, a bad drop "
                                "file or kit, a save directory that cannot be written to" },
    { TIME_UP_STATUS,    "",    "the time ran out (idle limit, or the drop file's time left)" },
    { HANG_UP_STATUS,    "",    "hang-up: the caller or the terminal went away" },
    { SIGNAL_STATUS,     "+N",  "ended by signal N" },
};

// Appends `items` separated by blanks, as many to a line as fit HELP_WIDTH:
// the first line after `first`, the others after `rest` (each prefix with
// its own blanks).
void append_wrapped(std::string& out, const std::string& first, const std::string& rest,
                    const std::vector<std::string>& items) {
    std::string line = first;
    bool empty = true;
    for (const std::string& item : items) {
        if (!empty && line.size() + 1 + item.size() > HELP_WIDTH) {
            out += line + "\n";
            line = rest;
            empty = true;
        }
        if (!empty) line += ' ';
        line += item;
        empty = false;
    }
    out += line + "\n";
}

std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t blank = std::min(text.find(' ', pos), text.size());
        if (blank > pos) out.emplace_back(text.substr(pos, blank - pos));
        pos = blank + 1;
    }
    return out;
}

}  // namespace

std::string listed(std::span<const std::string_view> names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += i + 1 == names.size() ? " or " : ", ";
        out += names[i];
    }
    return out;
}

std::span<const std::string_view> ansi_terms() { return ANSI_TERMS; }

std::string help_text() {
    std::vector<std::string> run_options;
    std::vector<std::string> answers;
    for (const OptionSpec& entry : OPTIONS) {
        std::string item = entry.name;
        if (entry.value != nullptr) item += std::string(" ") + entry.value;
        if (entry.opt == Opt::HELP || entry.opt == Opt::VERSION || entry.opt == Opt::DROPFILE_CHECK ||
            entry.opt == Opt::KIT_CHECK || entry.opt == Opt::KIT_EXPORT) {
            if (!answers.empty()) answers.emplace_back("|");
            answers.push_back(item);
        } else {
            run_options.push_back("[" + item + "]");
        }
    }
    std::string s;
    append_wrapped(s, "Usage: talapply ", std::string(16, ' '), run_options);
    append_wrapped(s, "       talapply ", std::string(16, ' '), answers);
    s += "A demo group's application form (TALVERIMOND's, or a kit's), full screen on a\nterminal of " +
         screen_size_text() + ", or one question a line (--line-mode).\n\n";
    for (const OptionSpec& entry : OPTIONS) {
        std::string left = std::string("  ") + entry.name;
        if (entry.value != nullptr) left += std::string(" ") + entry.value;
        s += left;
        s += std::string(HELP_COLUMN - left.size(), ' ');
        s += entry.help;
        if (entry.opt == Opt::NOTIFY_TIMEOUT) s += " (default " + std::to_string(DEFAULT_NOTIFY_S) + ")";
        s += '\n';
    }
    s +=
        "\n"
        "Without options the form runs on the terminal of standard input and output.\n"
        "Standard input not a terminal is a stream (a board's standard I/O, inetd).\n";
    append_wrapped(s, "", "",
                   words("auto picks ansi-bbs and cp437 in door mode and for TERM " + listed(ANSI_TERMS) +
                         ", else xterm and utf8.  Without --idle-timeout the idle limit is " +
                         std::to_string(DEFAULT_REMOTE_IDLE_S) +
                         " seconds with --dropfile or --telnet, when standard input is not a terminal,"
                         " or when SSH_CONNECTION is set; on any other terminal (a local one, the pty of"
                         " telnetd) there is none."));
    s +=
        "Line mode (plain text, one question a line) is also taken for TERM dumb\n"
        "or not set, ACCESSIBLE set (not 0), and a door caller without ANSI.\n"
        "\n"
        "Keys:\n"
        "  menu  Up, Down (or H, P)  move the highlight\n"
        "        Enter               choose the role\n"
        "        Esc                 leave without saving\n"
        "  form  any character       typed into the gap, up to the gap's length\n"
        "        Backspace, Left     erase the last character\n"
        "        Enter               next field (there is no way back)\n"
        "        a paste             into the field where it lands, line ends and\n"
        "                            tabs as blanks; it never moves to another field\n"
        "  line mode  ?              the question again\n"
        "        a number, S, Q      after a form: change that answer, save, leave\n"
        "\n"
        "The application is saved after each form as HANDLE.APP (the handle's first\n"
        "eight characters) in the current directory, replacing one of that name;\n"
        "with --save-dir in DIR, taking the next free name (HANDLE-2.APP, ...).\n"
        "--notify runs CMD with APP_FILE, HANDLE, ROLE and COMPLETE (1, or 0 for a\n"
        "run that ended with the general form alone), PATH=/usr/bin:/bin, HOME and\n"
        "LANG=C.UTF-8 and nothing else in its environment, in /, with umask 077.\n"
        "The log (one line a session) goes to syslog when remote, unless --log.\n"
        "\n"
        "Exit status:\n";
    for (const ExitStatus& e : EXIT_STATUSES) {
        std::string left = "  " + std::to_string(e.status) + e.range;
        left.resize(9, ' ');
        std::string when = e.when;
        if (e.status == SIGNAL_STATUS) {
            when += " (" + std::to_string(SIGNAL_STATUS + SIGTERM) + ": SIGTERM; " +
                    std::to_string(SIGNAL_STATUS + SIGINT) + ": Ctrl-C on the too-small screen)";
        }
        append_wrapped(s, left, std::string(9, ' '), words(when));
    }
    return s;
}

std::string version_text() { return std::string("talapply ") + TALAPPLY_VERSION + "\n"; }

bool ansi_term(std::string_view term) {
    for (const std::string_view name : ANSI_TERMS) {
        if (term == name) return true;
    }
    return false;
}

void resolve(const Options& o, const Facts& facts, Plan& plan) {
    plan = Plan{};
    TerminalSettings& t = plan.terminal;
    plan.door = facts.drop != nullptr;

    if (plan.door && facts.drop_socket >= 0) {
        t.transport = Transport::TELNET;
        t.in_fd = t.out_fd = facts.drop_socket;
    } else if (o.telnet) {
        t.transport = Transport::TELNET;
        t.emulation_auto = !o.emulation_given;
        t.charset_auto = !o.charset_given;
        t.bbs_terminal = ansi_term;
    } else {
        t.transport = facts.stdin_tty ? Transport::TERMINAL : Transport::STREAM;
    }

    const bool bbs = plan.door || ansi_term(facts.term);
    t.profile.emulation = o.emulation_given ? o.emulation : bbs ? Emulation::ANSI_BBS : Emulation::XTERM;
    t.profile.charset = o.charset_given ? o.charset : bbs ? Charset::CP437 : Charset::UTF8;
    t.keys.cp437_input = t.profile.charset == Charset::CP437;

    const bool linked = t.transport != Transport::TERMINAL;
    const bool remote = plan.door || linked || facts.ssh || !o.link.empty() || !o.from.empty();
    plan.remote = remote;
    t.keys.esc_quiet_ms = remote ? REMOTE_ESC_QUIET_MS : ESC_DELAY_MS;
    t.idle_timeout_s = o.idle_timeout_s >= 0 ? o.idle_timeout_s : remote ? DEFAULT_REMOTE_IDLE_S : 0;
    t.probe_size = plan.door || linked;
    if (plan.door) t.time_left_s = facts.drop->seconds_left;

    plan.save_dir = o.save_dir;
    plan.keep = !o.save_dir.empty();
    plan.notify = o.notify;
    plan.notify_timeout_s = o.notify_timeout_s > 0 ? o.notify_timeout_s : DEFAULT_NOTIFY_S;
    plan.max_inbox_files = o.max_inbox_files;
    plan.max_inbox_bytes = o.max_inbox_bytes;
    plan.log = o.log == "-" ? LogTo::STDERR : !o.log.empty() ? LogTo::FILE : remote ? LogTo::SYSLOG : LogTo::NONE;
    plan.log_file = o.log == "-" ? "" : o.log;
    plan.link = o.link;
    plan.from = o.from;
    plan.remote_note = o.remote_note;

    // Line by line where it is asked for, and where the full screen cannot
    // serve: a terminal here that cannot move its cursor, a caller without ANSI.
    const bool dumb = t.transport == Transport::TERMINAL && !plan.door && term_is_dumb(facts.term.c_str());
    const bool ascii_caller = plan.door && facts.drop->emulation == DropEmulation::ascii;
    plan.line_mode = o.line_mode || facts.accessible || dumb || ascii_caller;
}
