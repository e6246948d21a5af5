#include "console/tty.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "console/keys.h"
#include "console/render.h"
#include "console/screen.h"
#include "console/signals.h"

namespace {

// The program that needs the terminal, for what it tells the user.
constexpr const char* PROGRAM = "talapply";

std::int64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::int64_t now_ms() { return now_ns() / 1000000; }

// Raw mode: bytes as typed, no echo, no line editing, no signals or flow
// control from keys, no CR/LF translation in or out.
termios raw_settings(termios t) {
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    t.c_cflag |= CS8;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return t;
}

// Writes all of `bytes`: one write() unless it is cut short.
void write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 100);
        } else if (n == 0 || errno != EINTR) {
            return;  // the terminal is gone; key() will find out
        }
    }
}

bool same_device(int a, int b) {
    struct stat sa {};
    struct stat sb {};
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_rdev == sb.st_rdev;
}

}  // namespace

struct TtyState {
    int in_fd;
    int out_fd;
    // The terminals whose settings were changed (the output's too when it is
    // another terminal than the input's), and their settings before.
    std::vector<int> fds;
    std::vector<termios> saved;
    bool active = false;  // the terminal is ours: raw mode, our screen

    int wake_fd = -1;         // readable when a signal was recorded
    SignalsPending pending;   // taken from the handlers, not yet acted on

    Renderer renderer;
    KeyDecoder decoder;
    std::deque<int> codes;
    std::vector<int> decoded;

    // The last frame presented, to draw again after a resize or a stop.
    Screen video{};
    CursorState cursor{1, 1, false};
    bool have_frame = false;

    int cols = SCREEN_COLS;
    int rows = SCREEN_ROWS;
    bool too_small = false;
    bool message_shown = false;
    bool bell = false;
    std::string out;
};

namespace {

void enter_raw(TtyState& s) {
    for (std::size_t i = 0; i < s.fds.size(); ++i) {
        const termios raw = raw_settings(s.saved[i]);
        tcsetattr(s.fds[i], TCSADRAIN, &raw);
    }
    signals_guard(true);
}

// The message shown instead of the screen while the terminal is too small,
// centred, one line or two as the width allows.
void append_too_small(TtyState& s, std::string& out) {
    const std::string needed = screen_size_text();
    const std::string size = std::to_string(s.cols) + "x" + std::to_string(s.rows);
    std::vector<std::string> lines = {std::string(PROGRAM) + " needs a terminal of " + needed + "; this one is " +
                                      size + "."};
    if (static_cast<int>(lines[0].size()) > s.cols)
        lines = {std::string(PROGRAM) + " needs a terminal", "of " + needed + ";", "this one is " + size + "."};
    out += "\x1b[0m\x1b[?25l\x1b[H\x1b[2J";
    const int top = std::max(1, (s.rows - static_cast<int>(lines.size())) / 2 + 1);
    for (std::size_t i = 0; i < lines.size() && top + static_cast<int>(i) <= s.rows; ++i) {
        std::string& line = lines[i];
        if (static_cast<int>(line.size()) > s.cols) line.resize(static_cast<std::size_t>(s.cols));
        const int left = (s.cols - static_cast<int>(line.size())) / 2 + 1;
        out += "\x1b[" + std::to_string(top + static_cast<int>(i)) + ";" + std::to_string(left) + "H" + line;
    }
}

// Reads the terminal's size; a terminal that will not say is taken to be
// the screen's size.
void read_size(TtyState& s) {
    winsize ws{};
    if (ioctl(s.out_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        s.cols = ws.ws_col;
        s.rows = ws.ws_row;
    } else {
        s.cols = SCREEN_COLS;
        s.rows = SCREEN_ROWS;
    }
    s.too_small = s.cols < SCREEN_COLS || s.rows < SCREEN_ROWS;
}

// Puts the last frame on view for the terminal's size: every cell when
// `whole` (the size read again first), else only what changed; while the
// terminal is too small, the size message instead, once until the next whole
// draw.  A bell asked for rings after.  The one way anything is drawn.
void draw(TtyState& s, bool whole) {
    if (whole) {
        read_size(s);
        s.renderer.terminal_size(s.cols, s.rows);
        s.renderer.invalidate();
        s.message_shown = false;
    }
    if (!s.have_frame) return;
    s.out.clear();
    if (!s.too_small) {
        s.renderer.frame(s.video.data(), s.cursor, s.out);
    } else if (!s.message_shown) {
        append_too_small(s, s.out);
        s.message_shown = true;
    }
    if (s.bell) s.out += '\a';
    s.bell = false;
    write_all(s.out_fd, s.out);
}

// Gives the terminal back: the last screen left in view, colours reset, the
// cursor shown in its own shape on a fresh line below, and the settings as
// they were.
void give_back(TtyState& s) {
    if (!s.active) return;
    s.out.clear();
    if (s.bell) s.out += '\a';
    s.bell = false;
    // Below the message it is the terminal's last row, below a frame the
    // screen's.
    s.renderer.leave(s.out, s.message_shown ? s.rows : SCREEN_ROWS);
    s.message_shown = false;
    write_all(s.out_fd, s.out);
    signals_guard(false);
    for (std::size_t i = 0; i < s.fds.size(); ++i) tcsetattr(s.fds[i], TCSADRAIN, &s.saved[i]);
    s.active = false;
}

// A stop asked for from outside (Ctrl-Z is only a key in raw mode): give the
// terminal back, stop, and on continuing take it over again.
void stop_here(TtyState& s) {
    give_back(s);
    signals_stop();
    s.active = true;
    enter_raw(s);
}

// Acts on what the signal handlers recorded.  Throws TerminalClosed for a
// signal that ends the program.
void act_on_signals(TtyState& s) {
    signals_take(s.pending);
    SignalsPending& p = s.pending;
    if (p.end != 0) {
        const int sig = std::exchange(p.end, 0);
        give_back(s);
        throw TerminalClosed(strsignal(sig), 128 + sig);
    }
    // Whoever ran during a stop, ours or one from outside (SIGSTOP), may
    // have changed the settings and the screen.  After a resize the screen
    // is drawn again even at the same size: a terminal may have rewrapped or
    // lost cells on the way.
    bool whole = false;
    if (std::exchange(p.stop, false)) {
        stop_here(s);
        whole = true;
    }
    if (std::exchange(p.resumed, false)) {
        enter_raw(s);
        whole = true;
    }
    if (std::exchange(p.resized, false)) whole = true;
    if (whole) draw(s, true);
}

[[noreturn]] void closed(TtyState& s, const char* why) {
    give_back(s);
    throw TerminalClosed(why, 1);
}

// Waits for input or a signal until the decoder's deadline, then decodes
// what came.
void wait_for_input(TtyState& s) {
    // To the nanosecond, so that a lone Esc is given as soon as its quiet
    // has passed, not up to a millisecond later.
    const std::int64_t deadline = s.decoder.deadline();
    timespec timeout{};
    if (deadline >= 0) {
        const std::int64_t left = std::max<std::int64_t>(0, deadline * 1000000 - now_ns());
        timeout.tv_sec = static_cast<time_t>(left / 1000000000);
        timeout.tv_nsec = static_cast<long>(left % 1000000000);
    }
    // The wake pipe is emptied by act_on_signals, when key() comes round.
    pollfd p[2] = {{s.in_fd, POLLIN, 0}, {s.wake_fd, POLLIN, 0}};
    const int n = ppoll(p, 2, deadline >= 0 ? &timeout : nullptr, nullptr);
    if (n < 0 && errno != EINTR) closed(s, "the terminal cannot be polled");
    s.decoded.clear();
    if (n > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) {
        unsigned char buf[256];
        const ssize_t got = read(s.in_fd, buf, sizeof buf);
        if (got == 0) closed(s, "end of input on the terminal");
        if (got < 0 && errno != EINTR && errno != EAGAIN) closed(s, "the terminal cannot be read");
        const std::int64_t now = now_ms();
        for (ssize_t i = 0; i < got; ++i) s.decoder.feed(buf[i], now, s.decoded);
    }
    if (s.decoder.deadline() >= 0) s.decoder.tick(now_ms(), s.decoded);
    s.codes.insert(s.codes.end(), s.decoded.begin(), s.decoded.end());
}

const char* unusable_reason(int in_fd, int out_fd) {
    if (!isatty(in_fd)) return "standard input is not a terminal";
    if (!isatty(out_fd)) return "standard output is not a terminal";
    const char* term = std::getenv("TERM");
    if (term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0)
        return "the terminal cannot move its cursor (TERM is dumb or not set)";
    return nullptr;
}

}  // namespace

Failure TtyTerminal::open(int in_fd, int out_fd, std::unique_ptr<TtyTerminal>& tty) {
    if (const char* why = unusable_reason(in_fd, out_fd)) return Failure(PROGRAM, why);
    auto s = std::make_unique<TtyState>();
    s->in_fd = in_fd;
    s->out_fd = out_fd;
    s->fds.push_back(in_fd);
    if (!same_device(in_fd, out_fd)) s->fds.push_back(out_fd);
    for (const int fd : s->fds) {
        termios t{};
        if (tcgetattr(fd, &t) != 0)
            return Failure(PROGRAM, std::string("the terminal's settings cannot be read: ") + std::strerror(errno));
        s->saved.push_back(t);
    }
    // A crash cannot tell whether the cursor's shape was changed: it gives
    // the shape back whatever it is.
    const CrashGiveBack crash{out_fd, s->fds, s->saved, give_back_bytes(true, SCREEN_ROWS)};
    if (Failure f = signals_arm(crash, s->wake_fd)) return Failure(PROGRAM, f.text);
    s->active = true;
    enter_raw(*s);
    read_size(*s);
    tty.reset(new TtyTerminal(std::move(s)));
    return {};
}

TtyTerminal::TtyTerminal(std::unique_ptr<TtyState> state) : state_(std::move(state)) {}

TtyTerminal::~TtyTerminal() {
    give_back(*state_);
    signals_disarm();
}

void TtyTerminal::present(const std::uint8_t* video, const CursorState& cursor) {
    TtyState& s = *state_;
    std::memcpy(s.video.data(), video, s.video.size());
    s.cursor = cursor;
    s.have_frame = true;
    if (!s.active) return;
    // Resized since key() last looked: drawn whole for the size it is now.
    signals_take(s.pending);
    draw(s, std::exchange(s.pending.resized, false));
}

int TtyTerminal::key() {
    TtyState& s = *state_;
    for (;;) {
        if (!s.active) throw TerminalClosed("the terminal was given back", 1);
        act_on_signals(s);
        if (!s.codes.empty()) {
            const int c = s.codes.front();
            s.codes.pop_front();
            return c;
        }
        wait_for_input(s);
    }
}

void TtyTerminal::bell() { state_->bell = true; }
