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
#include "app/notify.h"
#include "app/options.h"
#include "app/run.h"
#include "console/console.h"
#include "console/cp437.h"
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

std::string utf8_of(const std::string& cp437) {
    std::string out;
    for (const unsigned char c : cp437) append_glyph(out, c);
    return out;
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

    Facts facts;
    facts.term = env_or_empty("TERM");
    facts.ssh = !env_or_empty("SSH_CONNECTION").empty();
    facts.stdin_tty = isatty(0) != 0;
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

    if (!plan.refusal.empty()) {
        // The caller reads this on their own terminal, which has no ANSI.
        write_all(plan.refusal_fd, plan.refusal + "\r\n");
        if (log_apart) fail(Failure("talapply", "the caller's terminal has no ANSI: the form was not shown"));
        return USAGE_STATUS;
    }

    // The directory the file goes into, and its absolute path for APP_FILE.
    const std::string dir = plan.save_dir.empty() ? "." : plan.save_dir;
    int dirfd = AT_FDCWD;
    if (!plan.save_dir.empty()) {
        dirfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirfd < 0) return fail(Failure("talapply: " + dir, std::strerror(errno), USAGE_STATUS));
    }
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
    std::optional<Saved> last;
    const int log_fd = log_apart ? 2 : -1;
    auto tell = [&](const Saved& saved) {
        if (plan.notify.empty()) return;
        const Form* form = role_form(saved.role);
        const NotifyInfo info{dir_abs + "/" + saved.file, utf8_of(saved.handle), form != nullptr ? form->name : "",
                              saved.complete};
        if (const Failure f = notify(plan.notify, info, log_fd); f && log_fd >= 0) fail(f);
    };
    RunSettings settings;
    settings.policy = plan.keep ? SavePolicy::KEEP : SavePolicy::REPLACE;
    settings.on_save = [&](const Saved& saved) {
        last = saved;
        if (saved.complete) tell(saved);
    };

    std::unique_ptr<LinkTerminal> tty;
    if (const Failure f = LinkTerminal::open(plan.terminal, tty)) return fail(f);
    Failure failure;
    int status = 0;
    try {
        Console con(*tty);
        failure = run(con, dirfd, settings);
        status = failure ? failure.status : 0;
    } catch (const TerminalClosed& e) {
        status = e.status;
    }
    tty.reset();  // given back before the error line
    if (last && !last->complete) tell(*last);
    if (failure) std::fputs(failure.line().c_str(), stderr);
    return status;
}
