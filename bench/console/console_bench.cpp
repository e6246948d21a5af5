// The terminal benchmark.
//
// Bytes: runs the application in the in-memory terminal (a menu move, Enter,
// one character typed into the handle and erased again), feeds the frames it
// puts on view to the real renderer, and sets what that sends against the
// least any renderer must send: the UTF-8 bytes of the cells that changed,
// the shortest cursor moves between them (CUP, CUU/CUD, CUF/CUB, CR, LF, BS,
// or writing unchanged cells of the current colours again) and the shortest
// colour codes (only what changes, or a reset and the whole attribute), plus
// the cursor codes the frame needs.
//
// Times and memory: runs a program in a pty of the screen's size, as a user
// would, and measures start to first full frame (against a trivial program in
// the same pty), key to output, a bare Esc to output, and the peak memory of
// each.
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
#include "console/screen.h"
#include "console/sgr.h"
#include "support/memory_terminal.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// The least a renderer must send, in the same vocabulary of moves and colour
// codes as the renderer.

int digits(int n) { return n >= 10 ? 2 : 1; }
int csi_cost(int n) { return n == 1 ? 3 : 3 + digits(n); }
int cup_cost(int row, int col) {
    if (row == 1 && col == 1) return 3;
    return col == 1 ? 3 + digits(row) : 4 + digits(row) + digits(col);
}

// Column 81 stands for "after column 80 was written": only CR or CUP from there.
int move_cost(int r0, int c0, int r1, int c1) {
    if (r0 == r1 && c0 == c1) return 0;
    int best = cup_cost(r1, c1);
    for (const bool cr : {false, true}) {
        if (!cr && c0 == 81) continue;
        const int from = cr ? 1 : c0;
        int cost = cr ? 1 : 0;
        const int dv = r1 - r0;
        if (dv > 0) cost += std::min(dv, csi_cost(dv));
        if (dv < 0) cost += csi_cost(-dv);
        const int dh = c1 - from;
        if (dh > 0) cost += csi_cost(dh);
        if (dh < 0) cost += std::min(-dh, csi_cost(-dh));
        best = std::min(best, cost);
    }
    return best;
}

int param_length(int p) { return p >= 10 ? 2 : 1; }

int sgr_cost(int from, std::uint8_t to) {
    const int fg = sgr_foreground(to);
    const int bg = sgr_background(to);
    int step = 0;
    int params = 0;
    auto add = [&](int p) {
        step += param_length(p);
        ++params;
    };
    if (from < 0 || sgr_foreground(static_cast<std::uint8_t>(from)) != fg) add(fg);
    if (from < 0 || sgr_background(static_cast<std::uint8_t>(from)) != bg) add(bg);
    const bool blinking = from >= 0 && attr_blinks(static_cast<std::uint8_t>(from));
    if (blinking != attr_blinks(to)) add(attr_blinks(to) ? 5 : 25);
    step += params - 1;
    const int reset = 1 + 1 + 2 + 1 + 2 + (attr_blinks(to) ? 2 : 0);
    return 3 + std::min(step, reset);
}

// Follows the terminal through the frames and counts the least bytes each needs.
struct Minimum {
    Screen shown{};
    bool drawn = false;
    int row = 1, col = 1, attr = -1, visible = -1;

    // The bytes that move the cursor right to cell i by writing the cells in
    // between again: only along one row, over cells in the current colours
    // (all unchanged, as changed cells are drawn in order); else "never".
    long write_through(const Screen& s, int i) const {
        constexpr long NEVER = 1L << 30;
        if (!drawn || attr < 0 || i / SCREEN_COLS + 1 != row || i % SCREEN_COLS + 1 <= col) return NEVER;
        long bytes = 0;
        for (int k = cell_index(col, row); k < i; ++k) {
            if (s[k * 2 + 1] != attr) return NEVER;
            std::string g;
            append_glyph(g, s[k * 2]);
            bytes += static_cast<long>(g.size());
        }
        return bytes;
    }

    long frame(const Screen& s, const CursorState& c) {
        long bytes = 0;
        if (!c.visible && visible != 0) bytes += 6, visible = 0;
        for (int i = 0; i < SCREEN_CELLS; ++i) {
            if (drawn && shown[i * 2] == s[i * 2] && shown[i * 2 + 1] == s[i * 2 + 1]) continue;
            const long move = move_cost(row, col, i / SCREEN_COLS + 1, i % SCREEN_COLS + 1);
            bytes += std::min(move, write_through(s, i));
            if (s[i * 2 + 1] != attr) bytes += sgr_cost(attr, s[i * 2 + 1]), attr = s[i * 2 + 1];
            std::string g;
            append_glyph(g, s[i * 2]);
            bytes += static_cast<long>(g.size());
            row = i / SCREEN_COLS + 1;
            col = i % SCREEN_COLS + 2;
        }
        shown = s;
        drawn = true;
        if (c.visible) {
            bytes += move_cost(row, col, c.y, c.x);
            row = c.y;
            col = c.x;
            if (visible != 1) bytes += 6 + 5, visible = 1;  // DECTCEM and DECSCUSR
        }
        return bytes;
    }
};

struct Figure {
    const char* name;
    long bytes;
    long minimum;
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
    {"first frame",                {}},
    {"menu move (two entries)",    {0, 80}},  // Down
    {"switch to another image",    {13}},     // Enter: the general form
    {"one echoed character",       {'H'}},
    {"one erase (8 blank 8)",      {8}},
};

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

std::vector<Figure> byte_figures() {
    MemoryTerminal term;
    run_steps(term);
    std::vector<std::size_t> step_end;  // keys taken once each step's keys are in
    std::size_t keys = 0;
    for (const Step& step : STEPS) {
        keys += step.keys.size();
        step_end.push_back(keys);
    }
    Renderer renderer;
    Minimum least;
    std::vector<Figure> figures;
    for (const Step& step : STEPS) figures.push_back({step.name, 0, 0});
    for (std::size_t keys_taken = 0; keys_taken < term.frames.size(); ++keys_taken) {
        const MemoryTerminal::Frame& f = term.frames[keys_taken];
        std::size_t at = 0;
        while (at + 1 < step_end.size() && keys_taken >= step_end[at + 1]) ++at;
        std::string out;
        renderer.frame(f.video.data(), f.cursor, out);
        figures[at].bytes += static_cast<long>(out.size());
        figures[at].minimum += least.frame(f.video, f.cursor);
    }
    return figures;
}

// ---------------------------------------------------------------------------
// A program in a pty of the screen's size.

struct Child {
    pid_t pid = -1;
    int master = -1;
    Clock::time_point started;
};

Child spawn(const char* path) {
    Child c;
    winsize ws{};
    ws.ws_col = SCREEN_COLS;
    ws.ws_row = SCREEN_ROWS;
    c.started = Clock::now();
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
    std::vector<double> startup, trivial_startup, key, esc;
    long rss = -1, trivial_rss = -1;
    std::size_t key_bytes = 0;
};

Timing measure(const char* app, const char* trivial) {
    Timing t;
    for (int run = 0; run < 21; ++run) {
        Child c = spawn(app);
        const Burst first = read_burst(c.master, 100, 3000);
        if (!first.bytes.empty()) t.startup.push_back(ms(first.last - c.started));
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
        const Burst ready = read_burst(d.master, 100, 3000);
        if (!ready.bytes.empty()) t.trivial_startup.push_back(ms(ready.last - d.started));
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
    std::printf("Bytes written by the renderer (goal: at most 1.05x the minimum)\n");
    std::printf("  %-26s %8s %8s %7s\n", "frame", "bytes", "minimum", "ratio");
    bool all_ok = true;
    for (const Figure& f : byte_figures()) {
        if (f.minimum == 0) {
            all_ok = false;
            std::printf("  %-26s the run showed no frame for it\n", f.name);
            continue;
        }
        const double ratio = static_cast<double>(f.bytes) / static_cast<double>(f.minimum);
        all_ok = all_ok && ratio <= 1.05;
        std::printf("  %-26s %8ld %8ld %6.3fx %s\n", f.name, f.bytes, f.minimum, ratio, verdict(ratio <= 1.05));
    }

    const char* app = argv[1];
    const Timing t = measure(app, argv[2]);
    const double start = median(t.startup);
    const double trivial = median(t.trivial_startup);
    const double key = median(t.key);
    const double key_max = t.key.empty() ? -1 : *std::max_element(t.key.begin(), t.key.end());
    const double esc = median(t.esc);
    const double esc_max = t.esc.empty() ? -1 : *std::max_element(t.esc.begin(), t.esc.end());
    std::printf("\nIn an %s pty: %s (medians of %zu runs)\n", screen_size_text().c_str(), app, t.startup.size());
    std::printf("  %-34s %10s %s\n", "figure", "value", "goal");
    auto fastest = [](const std::vector<double>& v) { return v.empty() ? -1 : *std::min_element(v.begin(), v.end()); };
    std::printf("  %-34s %7.2f ms (fastest %.2f ms)\n", "start to first full frame", start, fastest(t.startup));
    std::printf("  %-34s %7.2f ms (fastest %.2f ms)\n", "  trivial program, same pty", trivial,
                fastest(t.trivial_startup));
    std::printf("  %-34s %7.2f x  at most 1.5x %s\n", "  ratio", start / trivial, verdict(start / trivial <= 1.5));
    std::printf("  %-34s %7.2f ms (max %.2f ms, %zu bytes at most)\n", "key to output (Down/Up)", key, key_max,
                t.key_bytes);
    std::printf("  %-34s %7.2f ms (max %.2f ms)  within 50 ms %s\n", "bare Esc to output", esc, esc_max,
                verdict(esc >= 0 && esc <= 50.0));
    std::printf("  %-34s %7.2f MB  under 4 MB %s\n", "peak memory (ru_maxrss)", static_cast<double>(t.rss) / 1024.0,
                verdict(t.rss >= 0 && t.rss < 4096));
    std::printf("  %-34s %7.2f MB\n", "  trivial program", static_cast<double>(t.trivial_rss) / 1024.0);
    return 0;
}
