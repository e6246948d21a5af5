// The terminal benchmark.
//
// Bytes: drives the real renderer over five frames and sets what it sends
// against the least any renderer must send: the UTF-8 bytes of the cells
// that changed, the shortest cursor moves between them (CUP, CUU/CUD,
// CUF/CUB, CR, LF, BS) and the shortest colour codes (only what changes, or
// a reset and the whole attribute), plus the cursor codes the frame needs.
//
// Times and memory: runs a program in an 80x25 pty, as a user would, and
// measures start to first full frame (against a trivial program in the same
// pty), key to output, a bare Esc to output, and the peak memory of each.
//
// usage: console_bench APP TRIVIAL
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/cp437.h"
#include "console/render.h"
#include "console/sgr.h"

namespace {

using Screen = std::array<std::uint8_t, 4000>;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// Test images: block-art logo, a framed box with labels, a two-entry menu.

void put(Screen& s, int x, int y, std::uint8_t ch, std::uint8_t attr) {
    s[((y - 1) * 80 + (x - 1)) * 2] = ch;
    s[((y - 1) * 80 + (x - 1)) * 2 + 1] = attr;
}

void text(Screen& s, int x, int y, const char* t, std::uint8_t attr) {
    for (int i = 0; t[i] != '\0'; ++i) put(s, x + i, y, static_cast<std::uint8_t>(t[i]), attr);
}

Screen image(unsigned seed, std::uint8_t frame_attr, const char* title) {
    Screen s;
    for (int i = 0; i < 4000; i += 2) {
        s[i] = ' ';
        s[i + 1] = 0x07;
    }
    // Logo: runs of block characters in a few colours, as drawn art has.
    static const std::uint8_t blocks[] = {0xDB, 0xDC, 0xDF, 0xB0, 0xB1, 0xB2, ' '};
    static const std::uint8_t colours[] = {0x04, 0x0C, 0x06, 0x0E, 0x08};
    unsigned r = seed;
    auto next = [&r] {
        r = r * 1103515245u + 12345u;
        return (r >> 16) & 0x7fff;
    };
    for (int y = 2; y <= 10; ++y) {
        int x = 4;
        while (x <= 76) {
            const int run = 2 + static_cast<int>(next() % 7);
            const std::uint8_t ch = blocks[next() % 7];
            const std::uint8_t attr = colours[next() % 5];
            for (int i = 0; i < run && x <= 76; ++i, ++x) put(s, x, y, ch, attr);
        }
    }
    // A double-lined frame with labels inside.
    for (int x = 2; x <= 79; ++x) {
        put(s, x, 12, 0xCD, frame_attr);
        put(s, x, 24, 0xCD, frame_attr);
    }
    for (int y = 13; y <= 23; ++y) {
        put(s, 1, y, 0xBA, frame_attr);
        put(s, 80, y, 0xBA, frame_attr);
    }
    put(s, 1, 12, 0xC9, frame_attr);
    put(s, 80, 12, 0xBB, frame_attr);
    put(s, 1, 24, 0xC8, frame_attr);
    put(s, 80, 24, 0xBC, frame_attr);
    text(s, 30, 13, title, 0x0F);
    text(s, 5, 15, "Handle     : [                ]   Group : [                ]", 0x03);
    text(s, 5, 20, "Choose with the arrow keys, Enter takes it, Esc leaves.", 0x07);
    return s;
}

void menu(Screen& s, int lit) {
    static const char* const names[] = {"    Musician     ", "     Coder       "};
    for (int e = 0; e < 2; ++e) text(s, 33, 17 + e, names[e], e == lit ? 0x2A : 0x07);
}

// ---------------------------------------------------------------------------
// The least a renderer must send: the same vocabulary of moves and colour
// codes as the renderer, without its writing through unchanged cells.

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

    long frame(const Screen& s, const CursorState& c) {
        long bytes = 0;
        if (!c.visible && visible != 0) bytes += 6, visible = 0;
        for (int i = 0; i < 2000; ++i) {
            if (drawn && shown[i * 2] == s[i * 2] && shown[i * 2 + 1] == s[i * 2 + 1]) continue;
            bytes += move_cost(row, col, i / 80 + 1, i % 80 + 1);
            if (s[i * 2 + 1] != attr) bytes += sgr_cost(attr, s[i * 2 + 1]), attr = s[i * 2 + 1];
            std::string g;
            append_glyph(g, s[i * 2]);
            bytes += static_cast<long>(g.size());
            row = i / 80 + 1;
            col = i % 80 + 2;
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

std::vector<Figure> byte_figures() {
    Renderer renderer;
    Minimum least;
    std::vector<Figure> figures;
    auto frame = [&](const char* name, const Screen& s, const CursorState& c) {
        std::string out;
        renderer.frame(s.data(), c, out);
        figures.push_back({name, static_cast<long>(out.size()), least.frame(s, c)});
    };
    const CursorState hidden{1, 1, false};
    Screen main_screen = image(7, 0x09, "T A L V E R I M O N D");
    menu(main_screen, 0);
    frame("first frame", main_screen, hidden);
    Screen form = image(99, 0x0C, "General information");
    frame("switch to another image", form, hidden);
    Screen lit = main_screen;
    frame("(back to the menu)", lit, hidden);
    figures.pop_back();
    menu(lit, 1);
    frame("menu redraw (2 entries)", lit, hidden);

    // A gap on the form: the cursor in it, one character typed, then erased.
    frame("(form, cursor in a gap)", form, CursorState{19, 15, true});
    figures.pop_back();
    put(form, 19, 15, 'H', 0x0A);
    frame("one echoed character", form, CursorState{20, 15, true});
    put(form, 19, 15, ' ', 0x0A);
    frame("one erase (8 blank 8)", form, CursorState{19, 15, true});
    return figures;
}

// ---------------------------------------------------------------------------
// A program in an 80x25 pty.

struct Child {
    pid_t pid = -1;
    int master = -1;
    Clock::time_point started;
};

Child spawn(const char* path) {
    Child c;
    winsize ws{};
    ws.ws_col = 80;
    ws.ws_row = 25;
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
    std::printf("\nIn an 80x25 pty: %s (medians of %zu runs)\n", app, t.startup.size());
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
