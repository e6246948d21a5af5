// talapply: the TALVERIMOND application form.
//
// Without options the form runs on the terminal of standard input and output
// and saves the application file in the current directory; the options
// (app/options.h, `talapply --help`) serve a caller on a board, over telnet
// or over SSH.  --help and --version, and every usage error, answer before
// the terminal is touched.  An error line is written on standard error only
// after the terminal has been given back, so that it stands below the last
// screen.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "app/forms.h"
#include "app/lines.h"
#include "app/notify.h"
#include "app/options.h"
#include "app/run.h"
#include "console/console.h"
#include "console/cp437.h"
#include "console/lines.h"
#include "console/tty.h"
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

// Reads the drop file of door mode into `drop`; a bad one is a usage error.
Failure load_dropfile(const std::string& path, DropFile& drop) {
    std::string bytes;
    if (Failure f = read_dropfile(path.c_str(), bytes)) {
        f.status = USAGE_STATUS;
        return f;
    }
    if (const Failure f = parse_dropfile(bytes, drop)) {
        return Failure("talapply: " + path + ": " + f.prefix, f.text, USAGE_STATUS);
    }
    return {};
}

// Writes all of `text` to `fd`, giving up on an error.
void write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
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
    dirfd = open(save_dir.empty() ? "." : save_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

// What a caller on a remote link reads, in plain words, when the run ended on
// a failure the caller cannot see otherwise.
constexpr char CALLER_NOT_SAVED[] =
    "Sorry, your application could not be saved because of a fault on this system. Please tell the sysop.";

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

    Facts facts;
    facts.term = env_or_empty("TERM");
    facts.ssh = !env_or_empty("SSH_CONNECTION").empty();
    facts.stdin_tty = isatty(0) != 0;
    const std::string accessible = env_or_empty("ACCESSIBLE");
    facts.accessible = !accessible.empty() && accessible != "0";
    DropFile drop;
    if (!options.dropfile.empty()) {
        if (const Failure f = load_dropfile(options.dropfile, drop)) return fail(f);
        facts.drop = &drop;
        facts.drop_socket = drop_socket(drop);
    }
    Plan plan;
    resolve(options, facts, plan);
    const int in_fd = plan.terminal.in_fd;
    const int out_fd = plan.terminal.out_fd;
    const bool log_apart = stderr_apart(in_fd, out_fd);

    // The directory the file goes into, and its absolute path for APP_FILE.
    const std::string dir = plan.save_dir.empty() ? "." : plan.save_dir;
    int dirfd = -1;
    std::string dir_shown;
    if (const Failure f = open_inbox(plan.save_dir, dirfd, dir_shown)) return fail(f);
    std::string dir_abs;
    if (!plan.notify.empty()) {
        char resolved[PATH_MAX];
        if (realpath(dir.c_str(), resolved) == nullptr) {
            return fail(Failure("talapply: " + dir, std::strerror(errno), USAGE_STATUS));
        }
        dir_abs = resolved;
    }

    // The notify command, told of each save; a run that ends with the
    // general form alone tells it at the end, with COMPLETE=0.
    std::optional<SaveNotice> last;
    const int log_fd = log_apart ? 2 : -1;
    auto tell = [&](const SaveNotice& saved) {
        if (plan.notify.empty()) return;
        const Form* form = role_form(saved.role);
        const NotifyInfo info{dir_abs + "/" + saved.file, utf8_of_cp437(saved.handle), form != nullptr ? form->name : "",
                              saved.complete};
        if (const Failure f = notify(plan.notify, info, log_fd); f && log_fd >= 0) fail(f);
    };
    RunSettings settings;
    settings.policy = plan.keep ? SavePolicy::KEEP : SavePolicy::REPLACE;
    settings.where = dir_shown;
    settings.on_save = [&](const SaveNotice& saved) {
        last = saved;
        if (saved.complete) tell(saved);
    };

    std::unique_ptr<LinkTerminal> tty;
    std::unique_ptr<LineTty> lines;
    if (plan.line_mode) {
        if (const Failure f = LineTty::open(plan.terminal, lines)) return fail(f);
    } else if (const Failure f = LinkTerminal::open(plan.terminal, tty)) {
        return fail(f);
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
    if (failure) {
        // A caller far away whose screen standard error is not is told in
        // plain words before the link drops.
        if (plan.remote && log_apart) write_all(out_fd, std::string(CALLER_NOT_SAVED) + "\r\n");
        std::fputs(failure.line().c_str(), stderr);
    }
    return status;
}
