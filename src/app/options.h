// SPDX-License-Identifier: MIT
// talapply's command line, and how it and the facts of the caller's link
// choose the terminal's settings and the run's.
//
// Reading the command line and resolving it are pure: main() gathers the
// facts (TERM, SSH_CONNECTION, whether standard input is a terminal, the drop
// file read and its socket looked at) and acts on the plan.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/cmdline.h"
#include "base/failure.h"
#include "link/tty.h"
#include "door/dropfile.h"

// The largest --idle-timeout taken: a day.
inline constexpr int MAX_IDLE_S = 24 * 60 * 60;
// The notify command's time limit where none is given, and the largest taken.
inline constexpr int DEFAULT_NOTIFY_S = 30;
inline constexpr int MAX_NOTIFY_S = 24 * 60 * 60;
// The largest --max-inbox and --max-inbox-size taken.
inline constexpr long long MAX_INBOX_FILES = 1'000'000'000;
inline constexpr long long MAX_INBOX_BYTES = 1LL << 50;

// The command line as given.
struct Options {
    bool help = false;
    bool version = false;
    std::string dropfile;            // "": not door mode
    std::string save_dir;            // "": the current directory, replace policy
    std::string notify;              // "": no command
    bool charset_given = false;      // else auto
    Charset charset = Charset::UTF8;
    bool emulation_given = false;    // else auto
    Emulation emulation = Emulation::XTERM;
    int idle_timeout_s = -1;         // -1: not given
    bool telnet = false;
    bool line_mode = false;
    long long max_inbox_files = 0;   // 0: no limit
    long long max_inbox_bytes = 0;   // 0: no limit
    int notify_timeout_s = -1;       // -1: not given
    std::string log;                 // "": not given; "-": standard error
    std::string link;                // --link: "": not given
    std::string from;                // --from: "": not given
    std::string remote_note;         // --remote-note: "": none
    std::string dropfile_check;      // "": not asked
    std::string kit;                 // "": the built-in kit
    std::string kit_check;           // "": not asked
    std::string kit_export;          // "": not asked
};

// Reads argv into `options`.  A Failure (status USAGE_STATUS) for an unknown
// option, a missing or bad value, an option given twice, or an operand; its
// line is "talapply: WHY", and TRY_HELP follows it.
Failure parse_options(int argc, const char* const* argv, Options& options);

// The line that follows a usage error.
inline constexpr const char* TRY_HELP = "Try 'talapply --help'.\n";

// The text of --help and of --version.
std::string help_text();
std::string version_text();

// What main() knows of the caller's link before it is taken over.
struct Facts {
    std::string term;              // TERM, "" when not set
    bool ssh = false;              // SSH_CONNECTION set and not empty
    bool stdin_tty = false;        // standard input is a terminal
    const DropFile* drop = nullptr;  // door mode: the drop file as read
    int drop_socket = -1;          // drop_socket(*drop): the caller's socket, or -1
    bool accessible = false;       // ACCESSIBLE set, not empty and not "0"
};

// Where the sysop's log goes.
enum class LogTo { NONE, SYSLOG, STDERR, FILE };

// What to do.
struct Plan {
    TerminalSettings terminal;
    bool door = false;
    bool remote = false;           // door mode, a link other than a terminal, or SSH
    std::string save_dir;          // "": the current directory
    bool keep = false;             // the keep policy (no file replaced), else replace
    std::string notify;            // "": none
    bool line_mode = false;        // the form line by line (app/lines.h), not full screen
    int notify_timeout_s = DEFAULT_NOTIFY_S;
    long long max_inbox_files = 0; // 0: no limit
    long long max_inbox_bytes = 0; // 0: no limit
    LogTo log = LogTo::NONE;       // --log, else syslog when remote
    std::string log_file;          // LogTo::FILE
    std::string link;              // how the caller came, as a wrapper told it; "": as talapply sees it
    std::string from;              // the caller's address, as a wrapper told it; "": as talapply sees it
    std::string remote_note;       // the sysop's sentence after the closing screen; "": none
};

// Resolves options and facts into `plan`:
// - transport: a drop file's socket (TELNET on it); else --telnet (TELNET on
//   standard input and output); else TERMINAL when standard input is a
//   terminal, STREAM when it is not;
// - emulation and charset under auto: ansi-bbs and cp437 in door mode and for
//   the BBS terminals' TERM names (ansi_term), xterm and UTF-8 otherwise;
//   cp437 input with the cp437 charset;
// - remote (door mode, any transport but TERMINAL, over SSH, or --link or
//   --from given, as a wrapper on telnetd's terminal gives them): the idle
//   limit DEFAULT_REMOTE_IDLE_S unless given, and the remote Esc quiet;
//   locally no idle limit unless given, and the local quiet;
// - door mode: the drop file's time left, and the size from a probe; so too
//   for STREAM and TELNET, which know no window size;
// - the log: --log FILE or - (standard error), else syslog when remote;
// - line mode: --line-mode, ACCESSIBLE, TERM dumb or not set on a terminal
//   (not in door mode, where the board knows the emulation), or a door
//   caller whose drop file says ASCII.
// Never fails: every option was checked when read.
void resolve(const Options& options, const Facts& facts, Plan& plan);

// TERM names of BBS terminals, which auto gives ansi-bbs and cp437.
bool ansi_term(std::string_view term);
// All of them, as TERM spells them.
std::span<const std::string_view> ansi_terms();
// "a, b, c or d": the names as a sentence lists them.
std::string listed(std::span<const std::string_view> names);
