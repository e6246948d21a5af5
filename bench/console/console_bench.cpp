// SPDX-License-Identifier: MIT
// The terminal benchmark.
//
// Bytes: runs the application in the in-memory terminal (the main screen, a
// menu move, Enter to the general form, one character typed into the handle,
// erased again, Enter to the next field), feeds the frames it puts on view to
// the real renderer in each output profile, and sets what that sends against
// the one-pass optimum, the floor and the lower bound of bound.h, and the
// first screen and the switch against what the build before the first
// screen was painted at run time sent; every byte string is replayed in the
// model terminal.  Also: the renderer's time per step (the fastest of
// several rounds over the frames), and the seconds the bytes take on a
// serial link (10 bits a byte).
//
// Times and memory: runs a program in a pty of the screen's size, as a user
// would, and measures key to output, a bare Esc to output, and the peak
// memory of it and of a trivial program in the same pty.  Start to the first
// full frame is the link benchmark's (link_bench.cpp).
//
// usage: console_bench APP TRIVIAL
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/run.h"
#include "console/console.h"
#include "console/cp437.h"
#include "console/render.h"
#include "console/profile.h"
#include "console/screen.h"
#include "support/memory_terminal.h"
#include "support/temp_dir.h"
#include "support/bound.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Figure {
    const char* name;
    long bytes = 0;      // sent by the application's renderer
    long before = 0;     // what the build before sent (0: not measured then)
    long one_pass = 0;   // the shortest painting in one pass in reading order (bound.h)
    long lower = 0;      // the lower bound (bound.h)
    long floor = 0;      // the floor: the better of the one-pass optimum and the colour-pass search (bound.h)
    bool exact = true;   // every byte string replayed to the frame's picture
    bool above = true;   // no frame sent below its lower bound
    double us = 0;       // the search's time, summed over the step's frames (the fastest round)
    // What the goal is set against: the better of the one-pass optimum and the floor.
    long goal() const { return std::min(one_pass, floor); }
};

// The steps of the application that are measured: a name and the key codes
// that lead from the step before to it.  Rules: in the order of a run; a
// step's figure is the bytes of every frame shown after its last key and
// before the next step's last key.
struct Step {
    const char* name;
    std::vector<int> keys;
};

const Step STEPS[] = {
    // name                        keys
    {"first screen (main)",        {}},
    {"menu move (two entries)",    {0, 80}},  // Down
    {"switch to the general form", {13}},     // Enter
    {"one echoed character",       {'H'}},
    {"one erase (8 blank 8)",      {8}},
    {"next field",                 {13}},     // Enter
};

// The bytes of the first screen and of the switch to the general form that
// the build before sent in each profile (its first screen painted at build
// time by a far wider search); each is to stay within 1.02x of those.
// Rules: one profile a line, by profile_name().
struct Before {
    const char* profile;
    long first, switch_to_form;
};

const Before BEFORE[] = {
    // profile               first  switch
    {"xterm utf8",           3658,  1567},
    {"xterm utf8 +REP",      2874,  1227},
    {"xterm cp437",          2082,  1061},
    {"xterm cp437 +REP",     1928,   977},
    {"ansi-bbs utf8",        4004,  1769},
    {"ansi-bbs cp437",       2428,  1263},
};

const Before* before_of(const std::string& profile) {
    for (const Before& b : BEFORE)
        if (profile == b.profile) return &b;
    return nullptr;
}
constexpr std::size_t FIRST_STEP = 0;
constexpr std::size_t SWITCH_STEP = 2;

// Runs the application through the keys of every step, in a directory of
// its own that is removed afterwards.  The terminal keeps a frame at each key
// asked for: frame k is what was on view after k keys.
void run_steps(MemoryTerminal& term) {
    for (const Step& step : STEPS) term.queue(step.keys);
    TempDir dir;
    Console con(term);
    try {
        run(con, dir.fd);
    } catch (const TerminalClosed&) {
        // The scripted keys ran out: the last step has been shown.
    }
}

std::vector<MemoryTerminal::Frame> app_frames() {
    MemoryTerminal term;
    run_steps(term);
    return term.frames;
}

constexpr int TIME_ROUNDS = 15;

std::vector<Figure> byte_figures(const std::vector<MemoryTerminal::Frame>& frames, const Profile& profile) {
    std::vector<std::size_t> step_end;  // keys taken once each step's keys are in
    std::size_t keys = 0;
    for (const Step& step : STEPS) {
        keys += step.keys.size();
        step_end.push_back(keys);
    }
    // The renderer as the application has it, replayed in a model; the
    // bounds from the terminal as the frame before left it.
    Renderer renderer(profile);
    ScreenModel sent_model(SCREEN_COLS, SCREEN_ROWS, model_of(profile));
    std::vector<Figure> figures;
    for (const Step& step : STEPS) figures.push_back({step.name});
    if (const Before* b = before_of(profile_name(profile))) {
        figures[FIRST_STEP].before = b->first;
        figures[SWITCH_STEP].before = b->switch_to_form;
    }
    // Frame k is what was on view after k keys.
    for (std::size_t keys_taken = 0; keys_taken < frames.size(); ++keys_taken) {
        const MemoryTerminal::Frame& f = frames[keys_taken];
        std::size_t at = 0;
        while (at + 1 < step_end.size() && keys_taken >= step_end[at + 1]) ++at;
        Figure& fig = figures[at];
        const BoundFrame lower = one_pass_and_lower_bound(profile, sent_model, keys_taken > 0, f.video.data(), f.cursor);
        fig.one_pass += static_cast<long>(lower.bytes.size());
        fig.lower += lower.lower;
        const BoundFrame floor = colour_pass_floor(profile, sent_model, keys_taken > 0, f.video.data(), f.cursor);
        fig.floor += static_cast<long>(std::min(floor.bytes.size(), lower.bytes.size()));

        std::string out;
        renderer.frame(f.video.data(), f.cursor, out);
        sent_model.feed(out);
        fig.bytes += static_cast<long>(out.size());
        fig.exact = fig.exact && lower.exact && floor.exact && model_shows(sent_model, f.video.data(), f.cursor);
        fig.above = fig.above && static_cast<long>(out.size()) >= lower.lower;
    }
    // The search's time: the fastest of TIME_ROUNDS rounds over the frames,
    // each with a renderer of its own, so that a busy machine counts less.
    std::vector<double> round(figures.size());
    for (Figure& fig : figures) fig.us = -1;
    for (int r = 0; r < TIME_ROUNDS; ++r) {
        Renderer timed(profile);
        std::fill(round.begin(), round.end(), 0.0);
        for (std::size_t keys_taken = 0; keys_taken < frames.size(); ++keys_taken) {
            std::size_t at = 0;
            while (at + 1 < step_end.size() && keys_taken >= step_end[at + 1]) ++at;
            std::string out;
            const auto t0 = Clock::now();
            timed.frame(frames[keys_taken].video.data(), frames[keys_taken].cursor, out);
            round[at] += std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        }
        for (std::size_t k = 0; k < figures.size(); ++k)
            if (figures[k].us < 0 || round[k] < figures[k].us) figures[k].us = round[k];
    }
    return figures;
}

// ---------------------------------------------------------------------------
// A program in a pty of the screen's size.

struct Child {
    pid_t pid = -1;
    int master = -1;
};

Child spawn(const char* path) {
    Child c;
    winsize ws{};
    ws.ws_col = SCREEN_COLS;
    ws.ws_row = SCREEN_ROWS;
    c.pid = forkpty(&c.master, nullptr, nullptr, &ws);
    if (c.pid == 0) {
        setenv("TERM", "xterm-256color", 1);
        execl(path, path, static_cast<char*>(nullptr));
        _exit(127);
    }
    return c;
}

// What the program sent until `quiet` passed without a byte (or `limit`).
struct Burst {
    std::string bytes;
    Clock::time_point first{};
    Clock::time_point last{};
};

Burst read_burst(int fd, int quiet_ms, int limit_ms) {
    Burst b;
    const auto give_up = Clock::now() + std::chrono::milliseconds(limit_ms);
    for (;;) {
        const auto now = Clock::now();
        if (now >= give_up) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - now).count();
        const int wait = b.bytes.empty() ? static_cast<int>(left) + 1 : quiet_ms;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, wait) <= 0) {
            if (!b.bytes.empty()) break;
            continue;
        }
        char buf[8192];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        const auto at = Clock::now();
        if (b.bytes.empty()) b.first = at;
        b.last = at;
        b.bytes.append(buf, static_cast<std::size_t>(n));
    }
    return b;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Sends `bytes` and returns the time to the first byte of the answer.
double answer_ms(int fd, const std::string& bytes, Burst* got = nullptr) {
    const auto sent = Clock::now();
    if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return -1;
    Burst b = read_burst(fd, 20, 2000);
    if (got) *got = b;
    return b.bytes.empty() ? -1 : ms(b.first - sent);
}

// Waits for the child to end; its peak memory in KiB (-1 if it did not end).
long finish(Child& c) {
    int status = 0;
    rusage ru{};
    for (int i = 0; i < 200; ++i) {
        const pid_t done = wait4(c.pid, &status, WNOHANG, &ru);
        if (done == c.pid) {
            close(c.master);
            return ru.ru_maxrss;
        }
        read_burst(c.master, 10, 10);
    }
    kill(c.pid, SIGKILL);
    wait4(c.pid, &status, 0, &ru);
    close(c.master);
    return -1;
}

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Timing {
    std::vector<double> key, esc;
    int runs = 0;
    long rss = -1, trivial_rss = -1;
    std::size_t key_bytes = 0;
};

Timing measure(const char* app, const char* trivial) {
    Timing t;
    for (int run = 0; run < 21; ++run) {
        Child c = spawn(app);
        read_burst(c.master, 100, 3000);
        ++t.runs;
        if (run == 0) {
            // Down and Up in turn, so that each key changes the screen.
            for (int k = 0; k < 40; ++k) {
                Burst b;
                const double took = answer_ms(c.master, k % 2 ? "\x1b[A" : "\x1b[B", &b);
                if (took >= 0) t.key.push_back(took);
                t.key_bytes = std::max(t.key_bytes, b.bytes.size());
            }
        }
        const double esc = answer_ms(c.master, "\x1b");
        if (esc >= 0) t.esc.push_back(esc);
        t.rss = std::max(t.rss, finish(c));

        Child d = spawn(trivial);
        read_burst(d.master, 100, 3000);
        if (write(d.master, "\r", 1) != 1) break;
        t.trivial_rss = std::max(t.trivial_rss, finish(d));
    }
    return t;
}

const char* verdict(bool ok) { return ok ? "ok" : "MISSED"; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: console_bench APP TRIVIAL\n");
        return 2;
    }
    // The pty runs first: a child's peak memory counts what this process
    // held when it forked.
    const char* app = argv[1];
    const Timing t = measure(app, argv[2]);

    bool all_ok = true;
    const auto frames = app_frames();
    long utf8_first = 0;
    for (const Profile& profile : every_profile()) {
        const std::string name = profile_name(profile);
        std::printf("Bytes sent, %s (goal: at most 1.01x the better of the one-pass optimum and the floor, and\n"
                    "  1.02x the build before where it was measured)\n", name.c_str());
        std::printf("  %-27s %6s %6s %6s %6s %6s %7s %7s %7s %7s %6s %s\n", "frame", "sent", "before", "1-pass", "floor",
                    "lower", "/before", "/floor", "9600 s", "2400 s", "us", "replayed");
        for (const Figure& f : byte_figures(frames, profile)) {
            if (f.one_pass == 0) {
                all_ok = false;
                std::printf("  %-27s the run showed no frame for it\n", f.name);
                continue;
            }
            if (profile.emulation == Emulation::XTERM && profile.charset == Charset::UTF8 && !profile.rep &&
                f.name == STEPS[FIRST_STEP].name)
                utf8_first = f.bytes;
            const double bytes = static_cast<double>(f.bytes);
            const bool ok = bytes <= 1.01 * static_cast<double>(f.goal()) &&
                            (f.before == 0 || bytes <= 1.02 * static_cast<double>(f.before)) && f.exact && f.above;
            all_ok = all_ok && ok;
            std::printf("  %-27s %6ld ", f.name, f.bytes);
            if (f.before > 0) std::printf("%6ld ", f.before);
            else std::printf("%6s ", "");
            std::printf("%6ld %6ld %6ld ", f.one_pass, f.floor, f.lower);
            if (f.before > 0) std::printf("%6.3fx ", bytes / static_cast<double>(f.before));
            else std::printf("%7s ", "");
            std::printf("%6.3fx %7.2f %7.2f %6.0f %s%s %s\n", bytes / static_cast<double>(f.floor), bytes * 10.0 / 9600,
                        bytes * 10.0 / 2400, f.us, f.exact ? "exact" : "DIFFERS",
                        f.above ? "" : ", BELOW THE LOWER BOUND", verdict(ok));
            if (profile.emulation == Emulation::ANSI_BBS && profile.charset == Charset::CP437 &&
                f.name == STEPS[FIRST_STEP].name && utf8_first > 0)
                std::printf("  %-27s %6ld of xterm UTF-8's %ld bytes, %.2fx\n", "  first screen", f.bytes, utf8_first,
                            bytes / static_cast<double>(utf8_first));
        }
        std::printf("\n");
    }
    std::printf("byte figures: %s\n", all_ok ? "all within their goals" : "SOME MISSED");

    const double key = median(t.key);
    const double key_max = t.key.empty() ? -1 : *std::max_element(t.key.begin(), t.key.end());
    const double esc = median(t.esc);
    const double esc_max = t.esc.empty() ? -1 : *std::max_element(t.esc.begin(), t.esc.end());
    std::printf("\nIn an %s pty: %s (medians of %d runs)\n", screen_size_text().c_str(), app, t.runs);
    std::printf("  %-34s %10s %s\n", "figure", "value", "goal");
    std::printf("  %-34s %7.2f ms (max %.2f ms, %zu bytes at most)\n", "key to output (Down/Up)", key, key_max,
                t.key_bytes);
    std::printf("  %-34s %7.2f ms (max %.2f ms)  within 50 ms %s\n", "bare Esc to output", esc, esc_max,
                verdict(esc >= 0 && esc <= 50.0));
    std::printf("  %-34s %7.2f MB  under 4 MB %s\n", "peak memory (ru_maxrss)", static_cast<double>(t.rss) / 1024.0,
                verdict(t.rss >= 0 && t.rss < 4096));
    std::printf("  %-34s %7.2f MB\n", "  trivial program", static_cast<double>(t.trivial_rss) / 1024.0);
    return 0;
}
