#include "console/tty.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/keys.h"
#include "console/render.h"

namespace {

// What the signal handlers share with the rest of the program.  Handlers
// only record: a flag, and a byte on the wake pipe so that a poll in key()
// returns.  The crash handler alone acts, with what was prepared for it
// here: the terminal's settings and the bytes that reset it.
struct SignalShared {
    volatile sig_atomic_t end_signal = 0;  // SIGTERM, SIGHUP, SIGQUIT or SIGINT came
    volatile sig_atomic_t stop = 0;        // SIGTSTP came
    volatile sig_atomic_t resumed = 0;     // SIGCONT came
    volatile sig_atomic_t resized = 0;     // SIGWINCH came
    volatile sig_atomic_t wake_fd = -1;
    // For a crash: restore these settings on these terminals, write `reset`.
    volatile sig_atomic_t armed = 0;
    int out_fd = -1;
    int fds[2] = {-1, -1};
    termios saved[2]{};
    char reset[64] = {};
    std::size_t reset_length = 0;
};
SignalShared shared;

// The signals handled: those that end the run, crashes, and the rest.
constexpr int END_SIGNALS[] = {SIGTERM, SIGHUP, SIGQUIT, SIGINT};
constexpr int CRASH_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int OTHER_SIGNALS[] = {SIGTSTP, SIGCONT, SIGWINCH};

// Colours reset, the terminal's own cursor shape, cursor shown, and the
// cursor on a fresh line below the screen.
constexpr char CRASH_RESET[] = "\x1b[0m\x1b[0 q\x1b[?25h\x1b[25H\n";

void wake() {
    const int saved_errno = errno;
    if (shared.wake_fd >= 0) {
        const char b = 0;
        [[maybe_unused]] const ssize_t n = write(shared.wake_fd, &b, 1);
    }
    errno = saved_errno;
}

void on_signal(int sig) {
    switch (sig) {
    case SIGTSTP: shared.stop = 1; break;
    case SIGCONT: shared.resumed = 1; break;
    case SIGWINCH: shared.resized = 1; break;
    default:
        if (shared.end_signal == 0) shared.end_signal = sig;
    }
    wake();
}

// Gives the terminal back and lets the signal do what it would have done.
// Installed with SA_RESETHAND | SA_NODEFER, so the raise() below is fatal.
void on_crash(int sig) {
    if (shared.armed) {
        shared.armed = 0;
        [[maybe_unused]] ssize_t n = write(shared.out_fd, shared.reset, shared.reset_length);
        for (int i = 0; i < 2; ++i)
            if (shared.fds[i] >= 0) tcsetattr(shared.fds[i], TCSANOW, &shared.saved[i]);
    }
    raise(sig);
}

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

    std::array<int, 2> wake{-1, -1};
    struct sigaction before[sizeof END_SIGNALS / sizeof(int) + sizeof CRASH_SIGNALS / sizeof(int) +
                            sizeof OTHER_SIGNALS / sizeof(int)]{};

    Renderer renderer;
    KeyDecoder decoder;
    std::deque<int> codes;
    std::vector<int> decoded;

    // The last frame presented, to draw again after a resize or a stop.
    std::array<std::uint8_t, SCREEN_BYTES> video{};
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

void install_handlers(TtyState& s) {
    int i = 0;
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_signal;
    sa.sa_flags = SA_RESTART;
    for (const int sig : END_SIGNALS) sigaction(sig, &sa, &s.before[i++]);
    for (const int sig : OTHER_SIGNALS) sigaction(sig, &sa, &s.before[i++]);
    sa.sa_handler = on_crash;
    sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (const int sig : CRASH_SIGNALS) sigaction(sig, &sa, &s.before[i++]);
}

void restore_handlers(TtyState& s) {
    int i = 0;
    for (const int sig : END_SIGNALS) sigaction(sig, &s.before[i++], nullptr);
    for (const int sig : OTHER_SIGNALS) sigaction(sig, &s.before[i++], nullptr);
    for (const int sig : CRASH_SIGNALS) sigaction(sig, &s.before[i++], nullptr);
}

void enter_raw(TtyState& s) {
    for (std::size_t i = 0; i < s.fds.size(); ++i) {
        const termios raw = raw_settings(s.saved[i]);
        tcsetattr(s.fds[i], TCSADRAIN, &raw);
    }
    shared.armed = 1;
}

// The message shown instead of the screen while the terminal is too small,
// centred, one line or two as the width allows.
void append_too_small(TtyState& s, std::string& out) {
    const std::string size = std::to_string(s.cols) + "x" + std::to_string(s.rows);
    std::vector<std::string> lines = {"talapply needs a terminal of 80x25; this one is " + size + "."};
    if (static_cast<int>(lines[0].size()) > s.cols)
        lines = {"talapply needs a terminal", "of 80x25;", "this one is " + size + "."};
    out += "\x1b[0m\x1b[?25l\x1b[H\x1b[2J";
    const int top = std::max(1, (s.rows - static_cast<int>(lines.size())) / 2 + 1);
    for (std::size_t i = 0; i < lines.size() && top + static_cast<int>(i) <= s.rows; ++i) {
        std::string& line = lines[i];
        if (static_cast<int>(line.size()) > s.cols) line.resize(static_cast<std::size_t>(s.cols));
        const int left = (s.cols - static_cast<int>(line.size())) / 2 + 1;
        out += "\x1b[" + std::to_string(top + static_cast<int>(i)) + ";" + std::to_string(left) + "H" + line;
    }
}

// Reads the terminal's size; a terminal that will not say is taken to be 80x25.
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

// Shows the last frame (or the size message) with all of its bytes.
void redraw(TtyState& s) {
    s.renderer.invalidate();
    s.message_shown = false;
    if (!s.have_frame) return;
    s.out.clear();
    if (s.too_small) {
        append_too_small(s, s.out);
        s.message_shown = true;
    } else {
        s.renderer.frame(s.video.data(), s.cursor, s.out);
    }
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
    if (s.message_shown) {
        s.out += "\x1b[0m";
        if (s.renderer.shaped()) s.out += "\x1b[0 q";
        s.out += "\x1b[?25h\x1b[" + std::to_string(s.rows) + "H\n";
        s.renderer.invalidate();
    } else {
        s.renderer.leave(s.out);
    }
    s.message_shown = false;
    write_all(s.out_fd, s.out);
    shared.armed = 0;
    for (std::size_t i = 0; i < s.fds.size(); ++i) tcsetattr(s.fds[i], TCSADRAIN, &s.saved[i]);
    s.active = false;
}

// A stop asked for from outside (Ctrl-Z is only a key in raw mode): give the
// terminal back, stop, and on continuing take it over and draw it all again.
void stop_here(TtyState& s) {
    give_back(s);
    struct sigaction dfl {};
    struct sigaction ours {};
    sigemptyset(&dfl.sa_mask);
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGTSTP, &dfl, &ours);
    raise(SIGTSTP);
    sigaction(SIGTSTP, &ours, nullptr);
    shared.resumed = 0;
    s.active = true;
    enter_raw(s);
    read_size(s);
    redraw(s);
}

void drain_wake_pipe(TtyState& s) {
    char buf[64];
    ssize_t n;
    do n = read(s.wake[0], buf, sizeof buf);
    while (n > 0);
}

// Acts on what the signal handlers recorded.  Throws TerminalClosed for a
// signal that ends the program.
void act_on_signals(TtyState& s) {
    if (shared.end_signal != 0) {
        const int sig = shared.end_signal;
        shared.end_signal = 0;
        give_back(s);
        throw TerminalClosed(strsignal(sig), 128 + sig);
    }
    if (shared.stop) {
        shared.stop = 0;
        stop_here(s);
    }
    if (shared.resumed) {
        // Continued after a stop that was not ours (SIGSTOP): whoever ran
        // meanwhile may have changed the settings and the screen.
        shared.resumed = 0;
        enter_raw(s);
        read_size(s);
        redraw(s);
    }
    if (shared.resized) {
        // Drawn again even at the same size: a terminal may have rewrapped or
        // lost cells on the way.
        shared.resized = 0;
        read_size(s);
        redraw(s);
    }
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
    pollfd p[2] = {{s.in_fd, POLLIN, 0}, {s.wake[0], POLLIN, 0}};
    const int n = ppoll(p, 2, deadline >= 0 ? &timeout : nullptr, nullptr);
    if (n < 0 && errno != EINTR) closed(s, "the terminal cannot be polled");
    if (n > 0 && (p[1].revents & POLLIN)) drain_wake_pipe(s);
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

TtyTerminal::TtyTerminal(int in_fd, int out_fd) {
    if (const char* why = unusable_reason(in_fd, out_fd)) throw TtyError(why);
    auto s = std::make_unique<TtyState>();
    s->in_fd = in_fd;
    s->out_fd = out_fd;
    s->fds.push_back(in_fd);
    if (!same_device(in_fd, out_fd)) s->fds.push_back(out_fd);
    for (const int fd : s->fds) {
        termios t{};
        if (tcgetattr(fd, &t) != 0)
            throw TtyError(std::string("the terminal's settings cannot be read: ") + std::strerror(errno));
        s->saved.push_back(t);
    }
    if (pipe2(s->wake.data(), O_NONBLOCK | O_CLOEXEC) != 0)
        throw TtyError(std::string("cannot make a pipe: ") + std::strerror(errno));

    shared.end_signal = 0;
    shared.stop = 0;
    shared.resumed = 0;
    shared.resized = 0;
    shared.wake_fd = s->wake[1];
    for (std::size_t i = 0; i < 2; ++i) {
        shared.fds[i] = i < s->fds.size() ? s->fds[i] : -1;
        if (i < s->saved.size()) shared.saved[i] = s->saved[i];
    }
    shared.reset_length = sizeof CRASH_RESET - 1;
    std::memcpy(shared.reset, CRASH_RESET, shared.reset_length);
    shared.out_fd = out_fd;

    install_handlers(*s);
    s->active = true;
    enter_raw(*s);
    read_size(*s);
    state_ = std::move(s);
}

TtyTerminal::~TtyTerminal() {
    give_back(*state_);
    restore_handlers(*state_);
    shared.wake_fd = -1;
    close(state_->wake[0]);
    close(state_->wake[1]);
}

void TtyTerminal::present(const std::uint8_t* video, const CursorState& cursor) {
    TtyState& s = *state_;
    std::memcpy(s.video.data(), video, s.video.size());
    s.cursor = cursor;
    s.have_frame = true;
    if (!s.active) return;
    if (shared.resized) {
        // Resized since key() last looked: draw for the size it is now.
        shared.resized = 0;
        read_size(s);
        s.renderer.invalidate();
        s.message_shown = false;
    }
    s.out.clear();
    if (s.too_small && !s.message_shown) {
        append_too_small(s, s.out);
        s.message_shown = true;
    } else if (!s.too_small) {
        s.renderer.frame(video, cursor, s.out);
    }
    if (s.bell) s.out += '\a';
    s.bell = false;
    write_all(s.out_fd, s.out);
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
