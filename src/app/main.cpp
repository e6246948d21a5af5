// SPDX-License-Identifier: MIT
// talapply: a demo group's application form, TALVERIMOND's built in or a
// group's own from its kit (--kit).
//
// Without options the form runs on the terminal of standard input and output
// and saves the application file in the current directory; the options
// (app/options.h, `talapply --help`) serve a caller on a board, over telnet
// or over SSH.  --help and --version, and every usage error, answer before
// the terminal is touched.  An error line is written on standard error only
// after the terminal has been given back, so that it stands below the last
// screen.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/appfile.h"
#include "app/lines.h"
#include "app/log.h"
#include "app/notify.h"
#include "app/options.h"
#include "app/run.h"
#include "console/console.h"
#include "console/cp437.h"
#include "base/io.h"
#include "base/utc_date.h"
#include "kit/export.h"
#include "kit/load.h"
#include "link/lines.h"
#include "link/tty.h"
#include "door/dropfile.h"

namespace {

int fail(const Failure& f) {
    std::fputs(f.line().c_str(), stderr);
    return f.status;
}

int print(const std::string& text) {
    if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) return 1;
    return 0;
}

std::string env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

// Reads the drop file of door mode into `drop`; a bad one is a usage error,
// and `drop` then holds the caller's link as far as the file tells it.
Failure load_dropfile(const std::string& path, DropFile& drop) {
    std::string bytes;
    if (Failure f = read_dropfile(path.c_str(), bytes)) {
        f.status = USAGE_STATUS;
        return f;
    }
    if (const Failure f = parse_dropfile(bytes, drop, path)) {
        drop = drop_link_of(bytes, path);
        return Failure("talapply: " + path + ": " + f.prefix, f.text, USAGE_STATUS);
    }
    return {};
}

// Opens the directory the application goes into and checks, before any
// screen, that files can be made in it.  `shown` is how error lines name it:
// "" for the current directory, where names stand alone.  A failure names
// the directory and is a usage error.
Failure open_inbox(const std::string& save_dir, int& dirfd, std::string& shown) {
    shown = save_dir;
    std::string named = save_dir;
    if (save_dir.empty()) {
        char cwd[PATH_MAX];
        named = std::string("the current directory ") + (getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".");
    }
    const std::string prefix = "talapply: " + named;
    // O_PATH: a drop box the form may write into but not read serves too.
    dirfd = open(save_dir.empty() ? "." : save_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0) return Failure(prefix, std::strerror(errno), USAGE_STATUS);
    if (faccessat(dirfd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
        const int err = errno;
        close(dirfd);
        dirfd = -1;
        return Failure(prefix, std::string("applications cannot be saved there: ") + std::strerror(err),
                       USAGE_STATUS);
    }
    return {};
}

// What a caller on a remote link reads, in plain words, when the run ends on
// something the caller cannot see otherwise.
constexpr char CALLER_NOT_SAVED[] =
    "Sorry, your application could not be saved because of a fault on this system. Please tell the sysop.";
constexpr char CALLER_INBOX_FULL[] =
    "Sorry, no more applications are taken at the moment: the inbox is full. Please try again later.";
constexpr char CALLER_DOOR_BROKEN[] =
    "Sorry, the application form cannot start: the board's door for it is not set up right. Please tell the sysop.";

// What a remote caller reads on the link below the closing screen, whose
// words (pack the file, upload it) are for a caller at the group's own
// board: that the group has the application, its name, the sysop's
// sentence; in the link's character set, a character code page 437 lacks
// as '?'.
std::string remote_note(const std::string& file, const std::string& note, Charset charset) {
    const std::string text = "The group has your application, saved as " + file + "." + (note.empty() ? "" : " " + note);
    if (charset == Charset::UTF8) return text + "\r\n";
    std::string out;
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t cp = 0;
        const int b = next_utf8(text, &pos, &cp) ? cp437_from_unicode(cp) : -1;
        out += b > 0 ? static_cast<char>(b) : '?';
    }
    return out + "\r\n";
}

// The caller's address: the peer of a socket link, else SSH's client, else
// REMOTE_ADDR (a web gateway's); "" when none is known.
std::string caller_address(int in_fd) {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    if (getpeername(in_fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0) {
        char text[INET6_ADDRSTRLEN] = {};
        if (peer.ss_family == AF_INET) {
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr, text, sizeof text);
            return text;
        }
        if (peer.ss_family == AF_INET6) {
            const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr;
            if (IN6_IS_ADDR_V4MAPPED(&a)) {
                inet_ntop(AF_INET, a.s6_addr + 12, text, sizeof text);
            } else {
                inet_ntop(AF_INET6, &a, text, sizeof text);
            }
            return text;
        }
        if (peer.ss_family == AF_UNIX) return "local";
    }
    const std::string ssh = env_or_empty("SSH_CONNECTION");
    if (!ssh.empty()) return ssh.substr(0, ssh.find(' '));
    return env_or_empty("REMOTE_ADDR");
}

// How the caller came, for the log.
std::string link_name(const Plan& plan, bool ssh) {
    switch (plan.terminal.transport) {
    case Transport::TERMINAL: return ssh ? "ssh" : "terminal";
    case Transport::STREAM: return ssh ? "ssh-stream" : "stream";
    case Transport::TELNET: return "telnet";
    }
    return "-";
}

// What the log says of one session, gathered as it goes.
struct Session {
    long long start = 0;
    std::string link;
    std::string from;      // "" when not known
    std::string door;      // the drop file's layout, "" outside door mode
    std::string node;
    std::string alias;
    std::string role;
    std::string file;      // the application file's absolute path, once saved
    std::string result;    // saved, incomplete, left, idle, hang-up, refused, failed
    int status = 0;
    std::string error;     // the failure's line, without its line end
};

std::string or_dash(const std::string& value) { return value.empty() ? "-" : value; }

void log_session(const Log& log, const Session& s) {
    const long long end = std::time(nullptr);
    log_line(log, log_text("session", {
        {"start", utc_time(s.start)},
        {"end", utc_time(end)},
        {"seconds", std::to_string(end - s.start)},
        {"link", or_dash(s.link)},
        {"from", or_dash(s.from)},
        {"door", or_dash(s.door)},
        {"node", or_dash(s.node)},
        {"alias", or_dash(s.alias)},
        {"role", or_dash(s.role)},
        {"result", s.result},
        {"status", std::to_string(s.status)},
        {"file", or_dash(s.file)},
        {"error", or_dash(s.error)},
    }));
}

// The process title once the handle has named the application file (until
// then the command line shows as it was given): the file, and how the caller
// came; never the caller's address, which every local user could read.
std::string title_of(const std::string& file, const Session& session, int in_fd) {
    std::string title = "talapply: " + file;
    const char* tty = ttyname(in_fd);
    if (session.link == "terminal" && tty != nullptr) {
        title += std::string(" on ") + tty;
    } else {
        title += " by " + session.link;
    }
    return title;
}

// How a run that was not refused came out.
std::string result_of(int status, const std::optional<SaveNotice>& last, bool failed) {
    if (last && last->complete) return failed ? "failed" : "saved";
    if (failed) return "failed";
    if (last) return "incomplete";
    if (status == 0) return "left";
    if (status == TIME_UP_STATUS) return "idle";
    return "hang-up";
}

// --dropfile-check: what the drop file says, on standard output; status 0
// for a file talapply takes, USAGE_STATUS and its line on standard error for
// one it refuses.
int check_dropfile(const std::string& path) {
    std::string bytes;
    if (Failure f = read_dropfile(path.c_str(), bytes)) {
        f.status = USAGE_STATUS;
        return fail(f);
    }
    std::string text;
    const Failure f = describe_dropfile(bytes, path, text);
    const int printed = print(text);
    if (f) return fail(Failure("talapply: " + path + ": " + f.prefix, f.text, USAGE_STATUS));
    return printed;
}

// Writes each of `faults` as a line on `out`.
void write_faults(const std::vector<std::string>& faults, std::FILE* out) {
    for (const std::string& f : faults) std::fprintf(out, "%s\n", f.c_str());
}

// --kit-check: the kit's faults on standard output, status USAGE_STATUS
// with any, else a line saying what the kit is and status 0.
int check_kit(const std::string& dir) {
    Kit kit = builtin_kit();
    const std::vector<std::string> faults = load_kit(dir, kit);
    write_faults(faults, stdout);
    if (std::fflush(stdout) != 0) return FAILURE_STATUS;
    if (!faults.empty()) return USAGE_STATUS;
    return print(dir + ": a sound kit: " + kit.group + "'s form, " + std::to_string(kit.roles.size()) +
                 (kit.roles.size() == 1 ? " role\n" : " roles\n"));
}

// --kit-export: the built-in kit written into `dir`.
int export_builtin(const std::string& dir) {
    const std::string date = utc_date(std::time(nullptr), "%Y%m%d").value_or("");
    if (const Failure f = export_kit(builtin_kit(), dir, date)) return fail(f);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (const Failure f = parse_options(argc, argv, options)) {
        fail(f);
        std::fputs(TRY_HELP, stderr);
        return f.status;
    }
    if (options.help) return print(help_text());
    if (options.version) return print(version_text());
    if (!options.dropfile_check.empty()) return check_dropfile(options.dropfile_check);
    if (!options.kit_check.empty()) return check_kit(options.kit_check);
    if (!options.kit_export.empty()) return export_builtin(options.kit_export);
    // The group's kit, read once and checked before any screen: a bad one
    // is refused below, with its faults as --kit-check gives them.
    Kit kit = builtin_kit();
    const std::vector<std::string> kit_faults = options.kit.empty() ? std::vector<std::string>{}
                                                                    : load_kit(options.kit, kit);

    Session session;
    session.start = std::time(nullptr);
    Facts facts;
    facts.term = env_or_empty("TERM");
    facts.ssh = !env_or_empty("SSH_CONNECTION").empty();
    facts.stdin_tty = isatty(0) != 0;
    const std::string accessible = env_or_empty("ACCESSIBLE");
    facts.accessible = !accessible.empty() && accessible != "0";
    DropFile drop;
    Failure bad_drop;  // refused once the log is open
    if (!options.dropfile.empty()) {
        bad_drop = load_dropfile(options.dropfile, drop);
        facts.drop = &drop;
        facts.drop_socket = drop_socket(drop);
    }
    Plan plan;
    resolve(options, facts, plan);
    const int in_fd = plan.terminal.in_fd;
    const int out_fd = plan.terminal.out_fd;
    const bool log_apart = stderr_apart(in_fd, out_fd);

    Log log;
    if (const Failure f = open_log(plan.log, plan.log_file, log)) return fail(f);
    session.link = plan.link.empty() ? link_name(plan, facts.ssh) : plan.link;
    session.from = plan.from.empty() ? caller_address(in_fd) : plan.from;
    if (plan.door) {
        session.door = drop_format_name(drop.format);
        if (!bad_drop) session.node = std::to_string(drop.node);
        session.alias = utf8_of_cp437(drop.alias);
    }

    // Ends a run that never showed the form: the line on standard error
    // (where a remote caller does not read it) and in the log, and the
    // caller's own plain line.
    // `lines`, where given, are written in place of the failure's line.
    auto refuse = [&](const Failure& f, const char* to_caller, const std::vector<std::string>& lines = {}) {
        session.result = "refused";
        session.status = f.status;
        session.error = f.line().substr(0, f.line().size() - 1);
        log_session(log, session);
        if (plan.remote && to_caller != nullptr) write_all(out_fd, std::string(to_caller) + "\r\n");
        if (!plan.remote || log_apart) {
            if (lines.empty()) fail(f);
            write_faults(lines, stderr);
        }
        return f.status;
    };

    if (bad_drop) return refuse(bad_drop, CALLER_DOOR_BROKEN);
    // A kit's faults are the sysop's to read, never the caller's; the log
    // has the first.
    if (!kit_faults.empty())
        return refuse(Failure("talapply", kit_faults.front(), USAGE_STATUS), CALLER_NOT_SAVED, kit_faults);

    // The directory the file goes into, and its absolute path for APP_FILE
    // and the log.
    int dirfd = -1;
    std::string dir_shown;
    if (const Failure f = open_inbox(plan.save_dir, dirfd, dir_shown)) return refuse(f, CALLER_NOT_SAVED);
    char resolved[PATH_MAX];
    if (realpath(plan.save_dir.empty() ? "." : plan.save_dir.c_str(), resolved) == nullptr) {
        return refuse(Failure("talapply: " + plan.save_dir, std::strerror(errno), USAGE_STATUS), CALLER_NOT_SAVED);
    }
    const std::string dir_abs = resolved;
    bool full = false;
    if (Failure f = inbox_room(dirfd, plan.max_inbox_files, plan.max_inbox_bytes, full)) {
        // Limits that cannot be checked are the sysop's to mend.
        if (!full) f.status = USAGE_STATUS;
        return refuse(f, full ? CALLER_INBOX_FULL : CALLER_NOT_SAVED);
    }

    // The notify command, told of each save; a run that ends with the
    // general form alone tells it at the end, with COMPLETE=0.  Its failures
    // go to the log, or where there is none to standard error when that is
    // apart from the caller's screen.
    Log apart;
    if (log.to == LogTo::NONE && log_apart) log_to_fd(apart, 2);
    const Log& notify_log = log.to != LogTo::NONE ? log : apart;
    std::optional<SaveNotice> last;
    auto tell = [&](const SaveNotice& saved) {
        if (plan.notify.empty()) return;
        const Form* form = role_form(kit, saved.role);
        const NotifyInfo info{dir_abs + "/" + saved.file, utf8_of_cp437(saved.handle), form != nullptr ? form->name : "",
                              saved.complete};
        if (const Failure f = notify(plan.notify, info, plan.notify_timeout_s, notify_log)) {
            log_line(notify_log, log_text("notify", {{"result", "failed"}, {"error", f.text}, {"file", info.app_file}}));
        }
    };
    bool refused = false;
    RunSettings settings;
    settings.kit = &kit;
    settings.policy = plan.keep ? SavePolicy::KEEP : SavePolicy::REPLACE;
    settings.where = dir_shown;
    settings.on_name = [&](const std::string& name) {
        set_process_title(argc, argv, title_of(name, session, in_fd));
    };
    settings.admit = [&]() {
        Failure f = inbox_room(dirfd, plan.max_inbox_files, plan.max_inbox_bytes, full);
        refused = full;
        return f;
    };
    settings.on_save = [&](const SaveNotice& saved) {
        last = saved;
        const Form* form = role_form(kit, saved.role);
        session.role = form != nullptr ? form->name : "";
        session.file = dir_abs + "/" + saved.file;
        set_process_title(argc, argv, title_of(saved.file, session, in_fd));
        if (saved.complete) tell(saved);
    };

    std::unique_ptr<LinkTerminal> tty;
    std::unique_ptr<LineTty> lines;
    if (plan.line_mode) {
        if (const Failure f = LineTty::open(plan.terminal, lines)) return refuse(f, nullptr);
    } else if (const Failure f = LinkTerminal::open(plan.terminal, tty)) {
        return refuse(f, nullptr);
    }
    Failure failure;
    int status = 0;
    try {
        if (lines) {
            failure = run_lines(*lines, dirfd, settings);
        } else {
            Console con(*tty);
            failure = run(con, dirfd, settings);
        }
        status = failure ? failure.status : 0;
    } catch (const TerminalClosed& e) {
        status = e.status;
    }
    tty.reset();  // given back before the error line
    lines.reset();
    if (last && !last->complete) tell(*last);
    if (plan.remote && !plan.line_mode && status == 0 && last && last->complete) {
        write_all(out_fd, remote_note(last->file, plan.remote_note, plan.terminal.profile.charset));
    }

    session.status = status;
    session.result = refused ? "refused" : result_of(status, last, static_cast<bool>(failure));
    if (failure) session.error = failure.line().substr(0, failure.line().size() - 1);
    log_session(log, session);
    if (failure) {
        // A caller far away is told in plain words before the link drops;
        // the line itself is for the sysop, on standard error where the
        // caller does not read it.
        if (plan.remote) write_all(out_fd, std::string(refused ? CALLER_INBOX_FULL : CALLER_NOT_SAVED) + "\r\n");
        if (!plan.remote || log_apart) std::fputs(failure.line().c_str(), stderr);
    }
    close(dirfd);
    return status;
}
