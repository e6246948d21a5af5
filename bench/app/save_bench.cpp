// SPDX-License-Identifier: MIT
// The save benchmark: what the two saves cost the applicant.
//
// Runs the application in an 80x25 pty, as a user would, in a fresh directory
// under DIR (a local disk, where fsync reaches the device), and measures the
// time from the last field's Enter to the last byte of the screen that
// follows: the role form (after the first save) and the closing screen (after
// the append).  An Enter between two fields, which saves nothing, is measured
// beside them.
//
// usage: save_bench APP DIR
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kit/forms.h"
#include "console/screen.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int RUNS = 21;
constexpr double GOAL_MS = 20.0;
// A burst of output ends once nothing came for QUIET_MS.
constexpr int QUIET_MS = 30;
constexpr int LIMIT_MS = 3000;

struct Child {
    pid_t pid = -1;
    int master = -1;
};

Child spawn(const char* app, const std::string& dir) {
    Child c;
    winsize ws{};
    ws.ws_col = SCREEN_COLS;
    ws.ws_row = SCREEN_ROWS;
    c.pid = forkpty(&c.master, nullptr, nullptr, &ws);
    if (c.pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        setenv("TERM", "xterm-256color", 1);
        execl(app, app, static_cast<char*>(nullptr));
        _exit(127);
    }
    return c;
}

// Reads what the program sends until QUIET_MS pass without a byte; the time
// of the last byte, or nothing if no byte came within LIMIT_MS.
bool read_burst(int fd, Clock::time_point& last) {
    bool got = false;
    const auto give_up = Clock::now() + std::chrono::milliseconds(LIMIT_MS);
    while (Clock::now() < give_up) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, got ? QUIET_MS : 100) <= 0) {
            if (got) break;
            continue;
        }
        char buf[8192];
        if (read(fd, buf, sizeof buf) <= 0) break;
        last = Clock::now();
        got = true;
    }
    return got;
}

// Sends `keys`, then `last` alone once the answer to them is over; the time
// from `last` to the last byte of its answer, in ms (-1 if none came).
double timed_key(int fd, const std::string& keys, const std::string& last) {
    Clock::time_point at;
    if (!keys.empty()) {
        if (write(fd, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) return -1;
        read_burst(fd, at);
    }
    const auto sent = Clock::now();
    if (write(fd, last.data(), last.size()) != static_cast<ssize_t>(last.size())) return -1;
    if (!read_burst(fd, at)) return -1;
    return std::chrono::duration<double, std::milli>(at - sent).count();
}

void finish(Child& c) {
    for (int i = 0; i < 200; ++i) {
        int status = 0;
        if (waitpid(c.pid, &status, WNOHANG) == c.pid) {
            close(c.master);
            return;
        }
        Clock::time_point ignored;
        read_burst(c.master, ignored);
    }
    kill(c.pid, SIGKILL);
    waitpid(c.pid, nullptr, 0);
    close(c.master);
}

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double largest(const std::vector<double>& v) { return v.empty() ? -1 : *std::max_element(v.begin(), v.end()); }

const char* verdict(double ms) { return ms >= 0 && ms < GOAL_MS ? "ok" : "MISSED"; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: save_bench APP DIR\n");
        return 2;
    }
    const std::string app_path = std::filesystem::absolute(argv[1]).string();
    const char* app = app_path.c_str();
    std::string pattern = std::string(argv[2]) + "/save_bench_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("save_bench: mkdtemp");
        return 1;
    }
    const std::string dir = pattern;
    const std::string file = dir + "/bench.APP";
    const std::string enter = "\r";
    auto enters = [&](std::size_t n) { return std::string(n, '\r'); };

    std::vector<double> plain, first, append;
    int complete = 0;
    for (int run = 0; run < RUNS; ++run) {
        Child c = spawn(app, dir);
        Clock::time_point ignored;
        read_burst(c.master, ignored);  // the main screen
        // Enter on the menu: the musician; the handle, all fields but the
        // last two, one plain Enter, then the last field's Enter.
        const double p = timed_key(c.master, enter + "bench" + enters(FORM_GEN.fields.size() - 2), enter);
        const double f = timed_key(c.master, "", enter);
        const double a = timed_key(c.master, enters(FORM_MUSIC.fields.size() - 1), enter);
        finish(c);
        if (p >= 0) plain.push_back(p);
        if (f >= 0) first.push_back(f);
        if (a >= 0) append.push_back(a);
        struct stat st {};
        if (stat(file.c_str(), &st) == 0 && st.st_size == 2 * SCREEN_CELLS) ++complete;
        unlink(file.c_str());
    }
    std::filesystem::remove_all(dir);

    std::printf("Saves in an 80x25 pty: %s, files in %s (medians of %d runs, %d complete files)\n", app,
                argv[2], RUNS, complete);
    std::printf("  %-44s %8s %8s  %s\n", "figure", "median", "max", "goal");
    std::printf("  %-44s %5.2f ms %5.2f ms\n", "Enter between two fields (no save)", median(plain), largest(plain));
    std::printf("  %-44s %5.2f ms %5.2f ms  under %.0f ms %s\n", "last Enter to the role form (first save)",
                median(first), largest(first), GOAL_MS, verdict(median(first)));
    std::printf("  %-44s %5.2f ms %5.2f ms  under %.0f ms %s\n", "last Enter to the closing screen (append)",
                median(append), largest(append), GOAL_MS, verdict(median(append)));
    return complete == RUNS ? 0 : 1;
}
