// SPDX-License-Identifier: MIT
// The link benchmark: the key path of talapply as a process, beside the floor
// each figure is measured against.
//
// Every program named is run as the user or a board would run it (in a pty
// of the screen's size, or with a socket as its standard input and output),
// the programs in turn round by round, so that an older build given beside
// the new one is measured under the same load:
// - CPU for 1 MB of input over raw --telnet, by kind (NULs, letters, arrows,
//   a paste, telnet negotiation), typed into the general form's handle field:
//   the child's user + system time at its end, less a run with no input;
//   floor 0.2 s;
// - system calls per key in a pty (strace -c, a run of N keys less one of
//   none, divided by N); floor 3 (ppoll, read, write);
// - key to echo in a pty, a character and a Backspace in turn on the handle
//   field, against the trivial echo program (bench_trivial echo) in a pty
//   beside it, keys to each in turn; floor 1.15x;
// - a bare Esc on the menu to its answer, with the size probe in the path
//   (the peer never answers it): over a socket as a stream and as telnet, and
//   in a pty; floor the Esc quiet of the mode (300 ms remote, 40 ms local);
// - start to the full first frame in a pty against a trivial program writing
//   4 KB on the same pty (bench_trivial 4k); floor 1.2x.
//
// usage: link_bench [--only=SECTION,...] TRIVIAL TALAPPLY [TALAPPLY...]
//        (the sections: cpu, calls, echo, esc, start; all without --only)
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int ROUNDS = 11;
constexpr int ECHO_KEYS = 200;
constexpr int STRACE_KEYS = 200;
constexpr std::size_t MEGABYTE = 1 << 20;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A child process and the test's end of its link.
struct Child {
    pid_t pid = -1;
    int fd = -1;
    Clock::time_point started;
};

[[noreturn]] void exec(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

// `argv` in a pty of 80x25 with TERM=xterm-256color, in directory `dir`.
Child in_pty(const std::vector<std::string>& argv, const std::string& dir) {
    Child c;
    winsize ws{};
    ws.ws_col = 80;
    ws.ws_row = 25;
    c.started = Clock::now();
    c.pid = forkpty(&c.fd, nullptr, nullptr, &ws);
    if (c.pid == 0) {
        setenv("TERM", "xterm-256color", 1);
        unsetenv("SSH_CONNECTION");
        if (chdir(dir.c_str()) != 0) _exit(127);
        exec(argv);
    }
    return c;
}

// `argv` with one end of a socket pair as its standard input and output.
Child on_socket(const std::vector<std::string>& argv, const std::string& dir) {
    Child c;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) std::abort();
    c.started = Clock::now();
    c.pid = fork();
    if (c.pid == 0) {
        close(sv[1]);
        dup2(sv[0], 0);
        dup2(sv[0], 1);
        if (sv[0] > 1) close(sv[0]);
        if (chdir(dir.c_str()) != 0) _exit(127);
        exec(argv);
    }
    close(sv[0]);
    c.fd = sv[1];
    return c;
}

// What came until `quiet_ms` passed without a byte (waiting up to
// `limit_ms` for the first): when the first and the last byte came.
struct Burst {
    std::size_t bytes = 0;
    Clock::time_point first, last;
};
Burst read_burst(int fd, int quiet_ms, int limit_ms) {
    Burst b;
    const auto until = Clock::now() + std::chrono::milliseconds(limit_ms);
    char buf[65536];
    for (;;) {
        const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
        if (left <= 0 && b.bytes == 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, b.bytes == 0 ? left : quiet_ms) <= 0) break;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        const auto at = Clock::now();
        if (b.bytes == 0) b.first = at;
        b.last = at;
        b.bytes += static_cast<std::size_t>(n);
    }
    return b;
}

// Reads and drops everything until the end of the link.
void drain(int fd) {
    char buf[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) return;
        if (read(fd, buf, sizeof buf) <= 0) return;
    }
}

bool send_all_nonblocking(int fd, const std::string& bytes);

// Writes `bytes` while reading what comes back, so that a program that
// answers as much as it is sent never blocks on us.
bool send_all(int fd, const std::string& bytes) {
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const bool sent = send_all_nonblocking(fd, bytes);
    fcntl(fd, F_SETFL, flags);
    return sent;
}

bool send_all_nonblocking(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        pollfd p[2] = {{fd, POLLOUT, 0}, {fd, POLLIN, 0}};
        poll(p, 2, 1000);
        if (p[1].revents & POLLIN) {
            char buf[65536];
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n == 0 || (n < 0 && errno != EAGAIN)) return false;
        }
        if (p[0].revents & POLLOUT) {
            const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EAGAIN) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
    }
    return true;
}

// Ends the child (SIGTERM, or a hang-up: its link closed) and returns its
// CPU seconds.
double finish(Child& c, bool terminate = true) {
    if (terminate) {
        kill(c.pid, SIGTERM);
    } else if (c.fd >= 0) {
        close(c.fd);
        c.fd = -1;
    }
    int status = 0;
    rusage ru{};
    wait4(c.pid, &status, 0, &ru);
    if (c.fd >= 0) close(c.fd);
    c.fd = -1;
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// --- 1 MB of input ---------------------------------------------------------

struct InputKind {
    const char* name;
    std::string (*make)();
};

std::string repeated(const std::string& unit) {
    std::string s;
    while (s.size() < MEGABYTE) s += unit;
    return s;
}

const InputKind INPUTS[] = {
    // name                 the megabyte
    {"NUL bytes",           [] { return std::string(MEGABYTE, '\0'); }},
    {"letters",             [] { return std::string(MEGABYTE, 'x'); }},
    {"arrows (Esc [ A)",    [] { return repeated("\x1b[A"); }},
    {"one bracketed paste", [] { return "\x1b[200~" + repeated("pasted text ") + "\x1b[201~"; }},
    {"empty pastes",        [] { return repeated("\x1b[200~\x1b[201~"); }},
    {"telnet negotiation",  [] { return repeated(std::string("\xff\xfd\x18\xff\xfb\x1f\xff\xfe\x05", 9)); }},
};

// CPU seconds of a --telnet run given `input` on the handle field (or the
// menu), from start to its end at the link's end.
double cpu_of(const std::string& app, const std::string& input, const std::string& dir, bool menu = false) {
    Child c = on_socket({app, "--telnet", "--idle-timeout", "0"}, dir);
    // The main screen whole: past the wait for the negotiation's answers,
    // which this peer never gives.
    read_burst(c.fd, 1500, 5000);
    if (!menu) {
        send_all(c.fd, "\r");
        read_burst(c.fd, 20, 2000);
    }
    send_all(c.fd, input);
    shutdown(c.fd, SHUT_WR);
    drain(c.fd);
    return finish(c, false);
}

// --- system calls per key --------------------------------------------------

// The calls made in a pty run given `keys` typed on the handle field, one
// at a time, each after the last one's echo; by name.
std::vector<std::pair<std::string, long>> calls_of(const std::string& app, int keys, const std::string& dir) {
    const std::string out = dir + "/strace.txt";
    Child c = in_pty({"/usr/bin/strace", "-qq", "-f", "-c", "-o", out, app}, dir);
    read_burst(c.fd, 200, 5000);
    send_all(c.fd, "\r");
    read_burst(c.fd, 50, 2000);
    for (int i = 0; i < keys; ++i) {
        send_all(c.fd, i % 2 == 0 ? "a" : "\x7f");
        read_burst(c.fd, 5, 2000);
    }
    finish(c, false);  // a hang-up: strace sees the program to its end
    std::vector<std::pair<std::string, long>> calls;
    std::ifstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string x; words >> x;) w.push_back(x);
        // % time, seconds, usecs/call, calls, [errors,] syscall
        if (w.size() < 5 || w[0].find_first_not_of("0123456789.") != std::string::npos) continue;
        calls.emplace_back(w.back(), std::atol(w[3].c_str()));
    }
    return calls;
}

// --- key to echo -----------------------------------------------------------

// Key to echo of several programs side by side: all started at once, each
// in a pty of its own (a talapply on the handle field), then a character
// and a Backspace in turn to each, one program after another and the first
// of them turned round key by key, so that every program meets the same
// load.  Per program, the median time from a key's write to the first byte
// of its echo.
std::vector<double> echoes_of(const std::vector<std::vector<std::string>>& argvs, const std::vector<bool>& form,
                              const std::string& dir) {
    const std::size_t n = argvs.size();
    std::vector<Child> children;
    for (std::size_t i = 0; i < n; ++i) {
        children.push_back(in_pty(argvs[i], dir));
        read_burst(children[i].fd, 100, 5000);
        if (form[i]) {
            send_all(children[i].fd, "\r");
            read_burst(children[i].fd, 50, 2000);
        }
    }
    std::vector<std::vector<double>> took(n);
    for (int key = 0; key < ECHO_KEYS; ++key)
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t i = (k + static_cast<std::size_t>(key)) % n;
            const auto sent = Clock::now();
            if (!send_all(children[i].fd, key % 2 == 0 ? "a" : "\x7f")) continue;
            const Burst b = read_burst(children[i].fd, 3, 2000);
            if (b.bytes > 0) took[i].push_back(ms(b.first - sent));
        }
    std::vector<double> medians;
    for (std::size_t i = 0; i < n; ++i) {
        send_all(children[i].fd, "q");
        finish(children[i]);
        medians.push_back(median(took[i]));
    }
    return medians;
}

// --- a bare Esc ------------------------------------------------------------

enum class Mode { PTY, STREAM, TELNET };

// A bare Esc on the menu, sent as soon as the first frame is whole (the
// probe still unanswered), to the first byte of what it does.
double esc_of(const std::string& app, Mode mode, const std::string& dir) {
    Child c = mode == Mode::PTY      ? in_pty({app}, dir)
              : mode == Mode::STREAM ? on_socket({app}, dir)
                                     : on_socket({app, "--telnet"}, dir);
    read_burst(c.fd, 30, 3000);
    const auto sent = Clock::now();
    double took = -1;
    if (send_all(c.fd, "\x1b")) {
        const Burst b = read_burst(c.fd, 30, 3000);
        if (b.bytes > 0) took = ms(b.first - sent);
    }
    finish(c);
    return took;
}

// --- start-up --------------------------------------------------------------

// From the fork to the last byte of the first frame (its end found by 100 ms
// of quiet).
double start_of(const std::vector<std::string>& argv, const std::string& dir) {
    Child c = in_pty(argv, dir);
    const Burst b = read_burst(c.fd, 100, 5000);
    send_all(c.fd, "\x1b\n");
    finish(c);
    return b.bytes > 0 ? ms(b.last - c.started) : -1;
}

void row(const char* name, const std::vector<double>& figures, const char* unit, const char* floor) {
    std::printf("  %-34s", name);
    for (const double f : figures) std::printf(" %10.3f %-3s", f, unit);
    std::printf("  floor %s\n", floor);
}

// What every section is given: the programs and the directory they run in.
struct Run {
    std::string trivial;
    std::vector<std::string> apps;
    std::string dir;
};

void cpu_section(const Run& run) {
    const std::size_t n = run.apps.size();
    std::printf("\nCPU for 1 MB of input over raw --telnet, on the handle field (s, the run without input taken off):\n");
    std::vector<double> idle(n);
    for (std::size_t i = 0; i < n; ++i) idle[i] = cpu_of(run.apps[i], "", run.dir);
    for (const InputKind& k : INPUTS) {
        const std::string input = k.make();
        std::vector<double> f(n);
        for (std::size_t i = 0; i < n; ++i) f[i] = std::max(0.0, cpu_of(run.apps[i], input, run.dir) - idle[i]);
        row(k.name, f, "s", "0.2 s");
    }
    // Arrows where each moves the highlight: every key changes the screen.
    const std::string input = INPUTS[2].make();
    std::vector<double> f(n);
    for (std::size_t i = 0; i < n; ++i) f[i] = std::max(0.0, cpu_of(run.apps[i], input, run.dir, true) - idle[i]);
    row("arrows on the menu", f, "s", "0.2 s");
}

void calls_section(const Run& run) {
    std::printf("\nsystem calls per key in a pty (strace -c, %d keys less none):\n", STRACE_KEYS);
    for (std::size_t i = 0; i < run.apps.size(); ++i) {
        const auto with = calls_of(run.apps[i], STRACE_KEYS, run.dir);
        const auto without = calls_of(run.apps[i], 0, run.dir);
        std::printf("  [%zu]", i);
        double total = 0;
        for (const auto& [name, count] : with) {
            if (name == "total") continue;
            long base = 0;
            for (const auto& [name0, count0] : without)
                if (name0 == name) base = count0;
            const double per_key = static_cast<double>(count - base) / STRACE_KEYS;
            if (per_key < 0.05) continue;
            total += per_key;
            std::printf(" %s %.2f", name.c_str(), per_key);
        }
        std::printf("  = %.2f a key  floor 3\n", total);
    }
}

void echo_section(const Run& run) {
    const std::size_t n = run.apps.size();
    std::printf("\nkey to echo in an 80x25 pty, the programs side by side (median of %d keys, median over %d rounds):\n",
                ECHO_KEYS, ROUNDS);
    // The trivial program first, then each talapply; medians over rounds,
    // the ratio of each round's medians.
    std::vector<std::vector<std::string>> argvs{{run.trivial, "echo"}};
    std::vector<bool> form{false};
    for (const std::string& app : run.apps) argvs.push_back({app}), form.push_back(true);
    std::vector<std::vector<double>> echo(n + 1), ratio(n);
    for (int r = 0; r < ROUNDS; ++r) {
        const std::vector<double> m = echoes_of(argvs, form, run.dir);
        for (std::size_t i = 0; i <= n; ++i) echo[i].push_back(m[i]);
        for (std::size_t i = 0; i < n; ++i) ratio[i].push_back(m[i + 1] / m[0]);
    }
    std::vector<double> f(n);
    for (std::size_t i = 0; i < n; ++i) f[i] = median(echo[i + 1]);
    row("key to echo", f, "ms", "");
    std::printf("  %-34s %10.3f ms\n", "  trivial echo program, same load", median(echo[0]));
    for (std::size_t i = 0; i < n; ++i) f[i] = median(ratio[i]);
    row("  ratio", f, "x", "1.15x");
}

void esc_section(const Run& run) {
    const std::size_t n = run.apps.size();
    std::printf("\na bare Esc on the menu to its answer, the size probe unanswered (median of %d):\n", ROUNDS / 2);
    const struct {
        const char* name;
        Mode mode;
        const char* floor;
    } modes[] = {
        {"socket, stream", Mode::STREAM, "300 ms (the remote Esc quiet)"},
        {"socket, --telnet", Mode::TELNET, "300 ms (the remote Esc quiet)"},
        {"pty, local", Mode::PTY, "40 ms (the local Esc quiet)"},
    };
    std::vector<double> f(n);
    for (const auto& m : modes) {
        std::vector<std::vector<double>> esc(n);
        for (int r = 0; r < ROUNDS / 2; ++r)
            for (std::size_t i = 0; i < n; ++i) esc[i].push_back(esc_of(run.apps[i], m.mode, run.dir));
        for (std::size_t i = 0; i < n; ++i) f[i] = median(esc[i]);
        row(m.name, f, "ms", m.floor);
    }
}

void start_section(const Run& run) {
    const std::size_t n = run.apps.size();
    std::printf("\nstart to the full first frame in an 80x25 pty (median of %d):\n", ROUNDS);
    std::vector<std::vector<double>> start(n);
    std::vector<double> start_trivial;
    for (int r = 0; r < ROUNDS; ++r) {
        start_trivial.push_back(start_of({run.trivial, "4k"}, run.dir));
        for (std::size_t i = 0; i < n; ++i) start[i].push_back(start_of({run.apps[i]}, run.dir));
    }
    const double ts = median(start_trivial);
    std::vector<double> f(n);
    for (std::size_t i = 0; i < n; ++i) f[i] = median(start[i]);
    row("start to first full frame", f, "ms", "");
    std::printf("  %-34s %10.3f ms\n", "  trivial program writing 4 KB", ts);
    for (std::size_t i = 0; i < n; ++i) f[i] = median(start[i]) / ts;
    row("  ratio", f, "x", "1.2x");
}

// The sections, in the order they run; --only names some of them.
const struct {
    const char* name;
    void (*run)(const Run&);
} SECTIONS[] = {
    // name    section
    {"cpu",    cpu_section},
    {"calls",  calls_section},
    {"echo",   echo_section},
    {"esc",    esc_section},
    {"start",  start_section},
};

// Whether `name` is one of the comma-separated `list`.
bool listed(const std::string& list, const std::string& name) {
    std::size_t at = 0;
    while (at <= list.size()) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        if (list.compare(at, comma - at, name) == 0) return true;
        at = comma + 1;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    std::string only;
    int first = 1;
    if (argc > 1 && std::strncmp(argv[1], "--only=", 7) == 0) only = argv[first++] + 7;
    if (argc - first < 2) {
        std::fprintf(stderr, "usage: link_bench [--only=cpu,calls,echo,esc,start] TRIVIAL TALAPPLY [TALAPPLY...]\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // Absolute: the programs run in a directory of their own.
    const auto absolute = [](const char* path) {
        char resolved[PATH_MAX];
        return std::string(realpath(path, resolved) != nullptr ? resolved : path);
    };
    TempDir dir;
    Run run;
    run.trivial = absolute(argv[first]);
    for (int i = first + 1; i < argc; ++i) run.apps.push_back(absolute(argv[i]));
    run.dir = dir.path;

    std::printf("programs:");
    for (std::size_t i = 0; i < run.apps.size(); ++i) std::printf("  [%zu] %s", i, run.apps[i].c_str());
    std::printf("\n");
    for (const auto& section : SECTIONS)
        if (only.empty() || listed(only, section.name)) section.run(run);
    return 0;
}
