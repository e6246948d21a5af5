#include "app/options.h"

#include <charconv>
#include <cstring>
#include <iterator>

#ifndef TALAPPLY_VERSION
#error "TALAPPLY_VERSION is set by the build"
#endif

namespace {

enum class Opt { HELP, VERSION, DROPFILE, SAVE_DIR, NOTIFY, CHARSET, EMULATION, IDLE_TIMEOUT, TELNET };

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
    { Opt::DROPFILE,      "--dropfile",     "PATH",                "door mode: the board's DOOR32.SYS or DOOR.SYS" },
    { Opt::SAVE_DIR,      "--save-dir",     "DIR",                 "save into DIR, never replacing a file" },
    { Opt::NOTIFY,        "--notify",       "CMD",                 "run CMD through /bin/sh after each save" },
    { Opt::CHARSET,       "--charset",      "auto|utf8|cp437",     "the characters sent and read" },
    { Opt::EMULATION,     "--emulation",    "auto|xterm|ansi-bbs", "the control sequences sent" },
    { Opt::IDLE_TIMEOUT,  "--idle-timeout", "SECONDS",             "close the form after SECONDS idle (0: never)" },
    { Opt::TELNET,        "--telnet",       nullptr,               "standard input and output: a raw telnet link" },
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

const OptionSpec* find_option(std::string_view name) {
    for (const OptionSpec& entry : OPTIONS) {
        if (name == entry.name) return &entry;
    }
    return nullptr;
}

Failure usage(const std::string& why) { return Failure("talapply", why, USAGE_STATUS); }

// An argument as it may be shown in a message: control bytes as '?'.
std::string shown(std::string_view arg) {
    std::string out;
    for (const char c : arg) out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
    return out;
}

Failure bad_value(const OptionSpec& entry, std::string_view value) {
    return usage(std::string("bad value '") + shown(value) + "' for " + entry.name + " (" + entry.value + ")");
}

// Stores one option's value.
Failure take(const OptionSpec& entry, std::string_view value, Options& o) {
    switch (entry.opt) {
    case Opt::HELP: o.help = true; break;
    case Opt::VERSION: o.version = true; break;
    case Opt::TELNET: o.telnet = true; break;
    case Opt::DROPFILE:
    case Opt::SAVE_DIR:
    case Opt::NOTIFY: {
        if (value.empty()) return bad_value(entry, value);
        std::string& to = entry.opt == Opt::DROPFILE ? o.dropfile : entry.opt == Opt::SAVE_DIR ? o.save_dir : o.notify;
        to = value;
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
    }
    return {};
}

}  // namespace

Failure parse_options(int argc, const char* const* argv, Options& options) {
    bool given[std::size(OPTIONS)] = {};
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.size() < 2 || arg[0] != '-') return usage("no operand is taken: '" + shown(arg) + "'");
        if (arg == "--") {
            if (i + 1 < argc) return usage("no operand is taken: '" + shown(argv[i + 1]) + "'");
            break;
        }
        const std::size_t eq = arg.find('=');
        const std::string_view name = arg.substr(0, eq);
        const OptionSpec* entry = find_option(name);
        if (entry == nullptr) return usage("unknown option '" + shown(name) + "'");
        std::string_view value;
        if (entry->value == nullptr) {
            if (eq != std::string_view::npos) return usage(std::string(entry->name) + " takes no value");
        } else if (eq != std::string_view::npos) {
            value = arg.substr(eq + 1);
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            return usage(std::string(entry->name) + " needs a value (" + entry->value + ")");
        }
        bool& seen = given[entry - OPTIONS];
        if (seen) return usage(std::string(entry->name) + " given twice");
        seen = true;
        if (Failure f = take(*entry, value, options)) return f;
    }
    return {};
}

// Where the options' help texts start: right of the longest option.
constexpr std::size_t HELP_COLUMN = 35;

std::string help_text() {
    std::string s =
        "Usage: talapply [--dropfile PATH] [--save-dir DIR] [--notify CMD]\n"
        "                [--charset auto|utf8|cp437] [--emulation auto|xterm|ansi-bbs]\n"
        "                [--idle-timeout SECONDS] [--telnet]\n"
        "       talapply --help | --version\n"
        "The TALVERIMOND application form, full screen on a terminal of 80x25.\n"
        "\n";
    for (const OptionSpec& entry : OPTIONS) {
        std::string left = std::string("  ") + entry.name;
        if (entry.value != nullptr) left += std::string(" ") + entry.value;
        s += left;
        s += std::string(HELP_COLUMN - left.size(), ' ');
        s += entry.help;
        s += '\n';
    }
    s +=
        "\n"
        "Without options the form runs on the terminal of standard input and output.\n"
        "Standard input not a terminal is a stream (a board's standard I/O, inetd).\n"
        "auto picks ansi-bbs and cp437 in door mode and for TERM ansi, ansi-bbs,\n"
        "pcansi, scoansi, syncterm, pc3 or cons25, else xterm and utf8.  The idle\n"
        "limit is 300 seconds in door, stream and telnet modes and over SSH.\n"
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
        "\n"
        "The application is saved after each form as HANDLE.APP (the handle's first\n"
        "eight characters) in the current directory, replacing one of that name;\n"
        "with --save-dir in DIR, taking the next free name (HANDLE-2.APP, ...).\n"
        "--notify runs CMD with APP_FILE, HANDLE, ROLE and COMPLETE (1, or 0 for a\n"
        "run that ended with the general form alone) in its environment.\n"
        "\n"
        "Exit status:\n"
        "  0      the application was saved, or Esc left the menu\n"
        "  1      a file step failed, or the terminal cannot be used\n"
        "  2      a usage error: an unknown option, an operand, a bad value, a bad drop\n"
        "         file, a save directory that cannot be opened, a caller without ANSI\n"
        "  3      the time ran out (idle limit, or the drop file's time left)\n"
        "  129    hang-up: the caller or the terminal went away\n"
        "  128+N  ended by signal N (143: SIGTERM; 130: Ctrl-C on the too-small screen)\n";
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
    const bool remote = plan.door || linked || facts.ssh;
    t.keys.esc_quiet_ms = remote ? REMOTE_ESC_QUIET_MS : ESC_DELAY_MS;
    t.idle_timeout_s = o.idle_timeout_s >= 0 ? o.idle_timeout_s : remote ? DEFAULT_REMOTE_IDLE_S : 0;
    t.probe_size = plan.door || linked;
    if (plan.door) t.time_left_s = facts.drop->seconds_left;

    plan.save_dir = o.save_dir;
    plan.keep = !o.save_dir.empty();
    plan.notify = o.notify;

    if (plan.door) {
        if (const Failure f = drop_refusal(*facts.drop)) {
            plan.refusal = f.text;
            plan.refusal_fd = t.out_fd;
        }
    }
}
