#include "app/notify.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

// The variables the command is given, replacing any of the same name.
const char* const NOTIFY_VARIABLES[] = {"APP_FILE", "HANDLE", "ROLE", "COMPLETE"};

bool ours(std::string_view entry) {
    for (const char* name : NOTIFY_VARIABLES) {
        const std::size_t n = std::strlen(name);
        if (entry.size() > n && entry.substr(0, n) == name && entry[n] == '=') return true;
    }
    return false;
}

// In a child: signals as a new program expects them, with no handler of
// ours left and nothing blocked.
void default_signals() {
    for (int sig = 1; sig < NSIG; ++sig) std::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// In a child: standard input and output on /dev/null, standard error on
// log_fd (or /dev/null), and no other descriptor open.
void detached_stdio(int log_fd) {
    const int null_fd = open("/dev/null", O_RDWR);
    const int err_fd = log_fd >= 0 ? log_fd : null_fd;
    if (null_fd >= 0) {
        dup2(null_fd, 0);
        dup2(null_fd, 1);
    }
    if (err_fd >= 0 && err_fd != 2) dup2(err_fd, 2);
    close_range(3, ~0U, 0);
}

}  // namespace

Failure notify(const std::string& command, const NotifyInfo& info, int log_fd) {
    // Everything the children need is made before the first fork.
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        if (!ours(*e)) env.emplace_back(*e);
    }
    env.push_back("APP_FILE=" + info.app_file);
    env.push_back("HANDLE=" + info.handle);
    env.push_back("ROLE=" + info.role);
    env.push_back(std::string("COMPLETE=") + (info.complete ? "1" : "0"));
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};

    const pid_t first = fork();
    if (first < 0) return Failure("talapply: notify", std::strerror(errno));
    if (first == 0) {
        // The first child leaves at once; its child, in a session of its own,
        // runs the command and reports how it ended.
        if (fork() != 0) _exit(0);
        setsid();
        default_signals();
        detached_stdio(log_fd);
        const pid_t shell = fork();
        if (shell == 0) {
            execve("/bin/sh", const_cast<char* const*>(argv), envp.data());
            dprintf(2, "talapply: notify: /bin/sh: %s\n", std::strerror(errno));
            _exit(127);
        }
        int status = 0;
        if (shell < 0) {
            dprintf(2, "talapply: notify: %s\n", std::strerror(errno));
            _exit(1);
        }
        while (waitpid(shell, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
            dprintf(2, "talapply: notify: the command ended with status %d\n", WEXITSTATUS(status));
        } else if (WIFSIGNALED(status)) {
            dprintf(2, "talapply: notify: the command ended by signal %d\n", WTERMSIG(status));
        }
        _exit(0);
    }
    int status = 0;
    while (waitpid(first, &status, 0) < 0 && errno == EINTR) {
    }
    return {};
}

bool stderr_apart(int in_fd, int out_fd) {
    struct stat err {};
    if (fstat(2, &err) != 0) return false;
    for (const int fd : {in_fd, out_fd}) {
        struct stat link {};
        if (fstat(fd, &link) != 0) continue;
        if (err.st_dev == link.st_dev && err.st_ino == link.st_ino) return false;
        if (S_ISCHR(err.st_mode) && S_ISCHR(link.st_mode) && err.st_rdev == link.st_rdev) return false;
    }
    // A terminal on standard error is someone's screen: the caller's, when
    // the form runs on a terminal too.
    if (isatty(2) && isatty(in_fd)) return false;
    return true;
}
