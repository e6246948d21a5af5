// SPDX-License-Identifier: MIT
#include "app/notify.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr char COMMAND_PATH[] = "PATH=/usr/bin:/bin";
constexpr char COMMAND_LANG[] = "LANG=C.UTF-8";
constexpr char COMMAND_DIR[] = "/";
constexpr mode_t COMMAND_UMASK = 077;
// After SIGTERM at the time limit, how long the group has before SIGKILL.
constexpr int GRACE_S = 2;
// How often the watcher looks whether anything of the group is left once
// the shell has ended (its other members are not the watcher's children).
constexpr long GROUP_POLL_NS = 50'000'000;

// In a child: signals as a new program expects them, with no handler of
// ours left and nothing blocked.
void default_signals() {
    for (int sig = 1; sig < NSIG; ++sig) std::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// In a child: standard input and output on /dev/null, standard error on
// err_fd (or /dev/null), and no other descriptor open but `keep` (-1: none).
void detached_stdio(int err_fd, int keep) {
    const int null_fd = open("/dev/null", O_RDWR);
    if (err_fd < 0) err_fd = null_fd;
    if (null_fd >= 0) {
        dup2(null_fd, 0);
        dup2(null_fd, 1);
    }
    if (err_fd >= 0 && err_fd != 2) dup2(err_fd, 2);
    if (keep > 2) {
        // The log's descriptor moves to 3, the only one kept past stdio.
        if (keep != 3) {
            dup2(keep, 3);
        }
        close_range(4, ~0U, 0);
    } else {
        close_range(3, ~0U, 0);
    }
}

double now_s() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Waits until `shell` has ended and nothing of its process group is left, or
// `until` (CLOCK_MONOTONIC seconds) has come.  The watcher is the subreaper
// of what the command leaves, so it reaps those too.  `status` receives the
// shell's status once it is reaped.  True when all of it is gone.
bool wait_group(pid_t shell, bool& reaped, int& status, double until) {
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    for (;;) {
        int any = 0;
        for (pid_t got; (got = waitpid(-1, &any, WNOHANG)) > 0;) {
            if (got == shell) {
                reaped = true;
                status = any;
            }
        }
        if (reaped && kill(-shell, 0) != 0 && errno == ESRCH) return true;
        const double left = until - now_s();
        if (left <= 0) return false;
        timespec wait{};
        if (reaped) {
            wait.tv_nsec = GROUP_POLL_NS;
        } else {
            wait.tv_sec = static_cast<time_t>(left);
            wait.tv_nsec = static_cast<long>((left - static_cast<double>(wait.tv_sec)) * 1e9);
        }
        sigtimedwait(&child, nullptr, &wait);
    }
}

// The watcher, in its own session: runs the shell in a process group of its
// own and ends that group at the time limit.  Never returns.
[[noreturn]] void watch(const char* const* argv, char* const* envp, int timeout_s, const Log& log,
                        const std::string& file) {
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    sigprocmask(SIG_BLOCK, &child, nullptr);
    prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    const pid_t shell = fork();
    if (shell == 0) {
        setpgid(0, 0);
        default_signals();
        if (log.fd == 3) close(3);
        if (chdir(COMMAND_DIR) != 0) _exit(126);
        umask(COMMAND_UMASK);
        execve("/bin/sh", const_cast<char* const*>(argv), envp);
        _exit(127);
    }
    if (shell < 0) {
        log_line(log, log_text("notify", {{"result", "failed"}, {"error", std::strerror(errno)}, {"file", file}}));
        _exit(1);
    }
    setpgid(shell, shell);
    bool reaped = false;
    int status = 0;
    if (!wait_group(shell, reaped, status, now_s() + timeout_s)) {
        kill(-shell, SIGTERM);
        if (!wait_group(shell, reaped, status, now_s() + GRACE_S)) {
            kill(-shell, SIGKILL);
            wait_group(shell, reaped, status, now_s() + GRACE_S);
        }
        log_line(log, log_text("notify", {{"result", "timeout"}, {"seconds", std::to_string(timeout_s)},
                                          {"file", file}}));
    } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        log_line(log, log_text("notify", {{"result", "failed"}, {"status", std::to_string(WEXITSTATUS(status))},
                                          {"file", file}}));
    } else if (WIFSIGNALED(status)) {
        log_line(log, log_text("notify", {{"result", "failed"}, {"signal", std::to_string(WTERMSIG(status))},
                                          {"file", file}}));
    }
    _exit(0);
}

}  // namespace

std::vector<std::string> notify_environment(const NotifyInfo& info) {
    const passwd* user = getpwuid(geteuid());
    const char* home = user != nullptr && user->pw_dir != nullptr && user->pw_dir[0] == '/' ? user->pw_dir : "/";
    std::vector<std::string> env = {
        "APP_FILE=" + info.app_file,
        "HANDLE=" + info.handle,
        "ROLE=" + info.role,
        std::string("COMPLETE=") + (info.complete ? "1" : "0"),
        COMMAND_PATH,
        std::string("HOME=") + home,
        COMMAND_LANG,
    };
    // The caller's address as the server that started talapply gives it
    // (talweb), only when it is an IP address: never text of the caller's.
    const char* address = std::getenv("REMOTE_ADDR");
    unsigned char buf[sizeof(in6_addr)];
    if (address != nullptr &&
        (inet_pton(AF_INET, address, buf) == 1 || inet_pton(AF_INET6, address, buf) == 1))
        env.push_back(std::string("REMOTE_ADDR=") + address);
    return env;
}

Failure notify(const std::string& command, const NotifyInfo& info, int timeout_s, const Log& log) {
    // Everything the children need is made before the first fork.
    std::vector<std::string> env = notify_environment(info);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};

    const pid_t first = fork();
    if (first < 0) return Failure("talapply: notify", std::strerror(errno));
    if (first == 0) {
        // The first child leaves at once; its child, in a session of its own,
        // watches the command.
        if (fork() != 0) _exit(0);
        setsid();
        default_signals();
        const bool to_stderr = log.to == LogTo::STDERR;
        detached_stdio(to_stderr ? log.fd : -1, log.to == LogTo::FILE ? log.fd : -1);
        Log kept;
        kept.to = log.to;
        kept.fd = log.to == LogTo::STDERR ? 2 : log.to == LogTo::FILE ? 3 : -1;
        watch(argv, envp.data(), timeout_s, kept, info.app_file);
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
