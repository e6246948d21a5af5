// The link benchmark: key to echo over a socket.
//
// Runs the form in a child on one end of a socket pair, as a board's socket
// door or inetd would give it, on the plain stream and on the telnet link,
// with a remote link's Esc quiet.  On the handle field it types a character
// and a Backspace in turn and measures, for each, the time from the key's
// write to the first byte of its echo.  Also a bare Esc on the menu to its
// answer (the remote quiet included).
//
// usage: link_bench
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/run.h"
#include "console/console.h"
#include "console/tty.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int KEYS = 400;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Waits up to `limit_ms` for a byte, then reads until `quiet_ms` pass
// without one; false when none came, else `first` is when the first did.
bool read_until_quiet(int fd, int quiet_ms, int limit_ms, Clock::time_point& first) {
    const auto until = Clock::now() + std::chrono::milliseconds(limit_ms);
    bool any = false;
    char buf[8192];
    while (Clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, any ? quiet_ms : limit_ms) <= 0) break;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        if (!any) first = Clock::now();
        any = true;
    }
    return any;
}

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Figures {
    std::vector<double> echo;
    double esc = -1;
};

// In a forked child: one run of the form over the link `fd`, saving into
// `dirfd`; never returns.
[[noreturn]] void run_on_link(int fd, Transport transport, int dirfd) {
    TerminalSettings t;
    t.transport = transport;
    t.in_fd = fd;
    t.out_fd = fd;
    t.keys.esc_quiet_ms = REMOTE_ESC_QUIET_MS;
    {
        std::unique_ptr<TtyTerminal> tty;
        if (!TtyTerminal::open(t, tty)) {
            try {
                Console con(*tty);
                run(con, dirfd);
            } catch (const TerminalClosed&) {
            }
        }
    }
    _exit(0);
}

Figures measure(Transport transport) {
    Figures f;
    TempDir dir;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return f;
    const pid_t pid = fork();
    if (pid == 0) {
        close(sv[1]);
        run_on_link(sv[0], transport, dir.fd);
    }
    close(sv[0]);
    const int fd = sv[1];
    Clock::time_point first;
    const auto type = [&](const char* key, int quiet_ms) {
        const auto sent = Clock::now();
        if (write(fd, key, std::char_traits<char>::length(key)) < 0) return -1.0;
        return read_until_quiet(fd, quiet_ms, 2000, first) ? ms(first - sent) : -1.0;
    };
    // The main screen, whole.
    read_until_quiet(fd, 100, 3000, first);
    // One Down and back, then Enter: the general form's handle field.
    type("\x1b[B", 20);
    type("\x1b[A", 20);
    type("\r", 50);
    for (int i = 0; i < KEYS; ++i) {
        const double took = type(i % 2 == 0 ? "a" : "\x7f", 5);
        if (took >= 0) f.echo.push_back(took);
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    close(fd);

    // A bare Esc on the menu, in a run of its own.
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return f;
    const pid_t esc_pid = fork();
    if (esc_pid == 0) {
        close(sv[1]);
        run_on_link(sv[0], transport, dir.fd);
    }
    close(sv[0]);
    read_until_quiet(sv[1], 100, 3000, first);
    const auto sent = Clock::now();
    if (write(sv[1], "\x1b", 1) == 1 && read_until_quiet(sv[1], 100, 3000, first)) f.esc = ms(first - sent);
    waitpid(esc_pid, &status, 0);
    close(sv[1]);
    return f;
}

}  // namespace

int main() {
    signal(SIGPIPE, SIG_IGN);
    std::printf("key to echo over a socket pair (%d keys each, Esc quiet %lld ms):\n", KEYS,
                static_cast<long long>(REMOTE_ESC_QUIET_MS));
    const struct {
        const char* name;
        Transport transport;
    } links[] = {
        {"stream", Transport::STREAM},
        {"telnet", Transport::TELNET},
    };
    for (const auto& link : links) {
        const Figures f = measure(link.transport);
        std::vector<double> sorted = f.echo;
        std::sort(sorted.begin(), sorted.end());
        const double p99 = sorted.empty() ? -1 : sorted[sorted.size() * 99 / 100];
        const double max = sorted.empty() ? -1 : sorted.back();
        std::printf("  %-8s key to echo  median %.3f ms  p99 %.3f ms  max %.3f ms  (%zu echoes)\n", link.name,
                    median(f.echo), p99, max, f.echo.size());
        std::printf("  %-8s bare Esc to output  %.1f ms\n", link.name, f.esc);
    }
    return 0;
}
