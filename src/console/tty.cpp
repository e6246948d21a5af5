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

#include "console/render.h"
#include "console/screen.h"
#include "console/signals.h"
#include "console/telnet.h"

namespace {

// The program that needs the terminal, for what it tells the user.
constexpr const char* PROGRAM = "talapply";

// Exit statuses of the ways key() ends the run besides signals.
constexpr int STATUS_FAILED = FAILURE_STATUS;
constexpr int STATUS_TIME_UP = TIME_UP_STATUS;
constexpr int STATUS_HANG_UP = HANG_UP_STATUS;
constexpr int STATUS_INTERRUPTED = SIGNAL_STATUS + 2;  // Ctrl-C, as SIGINT

constexpr int KEY_CTRL_C = 3;

// Output that cannot progress for this long counts as a hang-up.
constexpr std::int64_t WRITE_STALL_MS = 1000;
// After a time limit's note is shown, the run ends this much later.
constexpr std::int64_t CLOSING_NOTE_MS = 3000;
// A size probe answers within this time, or the size stays as it is.
constexpr std::int64_t PROBE_WINDOW_MS = 2000;
// Input discarded at the end: until this much quiet, at most this long.
constexpr std::int64_t DISCARD_QUIET_MS = 50;
constexpr std::int64_t DISCARD_MAX_MS = 500;

// The size probe: the cursor to the far corner, where the terminal stops it,
// and two ways of asking where it is (CPR, and the BBS terminals' 255n).
// Each answer is a cursor-position report, CSI row ; column R.
constexpr const char* SIZE_PROBE = "\x1b[999;999H\x1b[6n\x1b[255n";
// Asks an xterm-like terminal to resize its window to the screen's size:
// CSI 8 ; rows ; columns t.
std::string resize_request() {
    return "\x1b[8;" + std::to_string(SCREEN_ROWS) + ";" + std::to_string(SCREEN_COLS) + "t";
}
constexpr const char* PASTE_ON = "\x1b[?2004h";
constexpr const char* PASTE_OFF = "\x1b[?2004l";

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

bool same_device(int a, int b) {
    struct stat sa {};
    struct stat sb {};
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_rdev == sb.st_rdev;
}

// The link is gone when reading or writing fails so.
bool hang_up_error(int e) {
    return e == EIO || e == EPIPE || e == ECONNRESET || e == ENOTCONN || e == ETIMEDOUT || e == ESHUTDOWN ||
           e == ECONNABORTED;
}

// What the link is set up with while the form runs besides the renderer's
// own (which turns line wrap off where the emulation lets it), and its
// undo: bracketed paste, on a terminal and wherever the emulation is xterm.
bool wants_paste(const TerminalSettings& t) {
    return t.transport == Transport::TERMINAL || t.profile.emulation == Emulation::XTERM;
}
std::string set_up_bytes(const TerminalSettings& t) { return wants_paste(t) ? PASTE_ON : ""; }
std::string undo_bytes(const TerminalSettings& t) { return wants_paste(t) ? PASTE_OFF : ""; }

// Whether `b` is, or may still become, a cursor-position report
// (Esc [ row ; column R); on a whole one, its row and column.
enum class Report { NO, MAYBE, WHOLE };
Report cursor_report(const std::string& b, int& row, int& col) {
    if (b.empty() || b[0] != '\x1b') return Report::NO;
    if (b.size() == 1) return Report::MAYBE;
    if (b[1] != '[') return Report::NO;
    int n[2] = {0, 0};
    int part = 0;
    int digits = 0;
    for (std::size_t i = 2; i < b.size(); ++i) {
        const char c = b[i];
        if (c >= '0' && c <= '9' && digits < 5) {
            n[part] = n[part] * 10 + (c - '0');
            ++digits;
        } else if (c == ';' && part == 0 && digits > 0) {
            part = 1;
            digits = 0;
        } else if (c == 'R' && part == 1 && digits > 0 && i + 1 == b.size()) {
            row = n[0];
            col = n[1];
            return Report::WHOLE;
        } else {
            return Report::NO;
        }
    }
    return Report::MAYBE;
}

// "N minutes" or "N seconds".
std::string duration_text(int seconds) {
    const bool minutes = seconds >= 60 && seconds % 60 == 0;
    const int n = minutes ? seconds / 60 : seconds;
    return std::to_string(n) + (minutes ? " minute" : " second") + (n == 1 ? "" : "s");
}

// Words filled into lines of at most `width` (a longer word cut).
std::vector<std::string> fill(const std::string& text, int width) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && text[at] == ' ') ++at;
        const std::size_t end = std::min(text.find(' ', at), text.size());
        std::string word = text.substr(at, end - at);
        at = end;
        if (word.empty()) break;
        if (!line.empty() && static_cast<int>(line.size() + 1 + word.size()) > width) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        while (static_cast<int>(line.size()) > width) {
            lines.push_back(line.substr(0, static_cast<std::size_t>(width)));
            line.erase(0, static_cast<std::size_t>(width));
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

}  // namespace

struct TtyState {
    TerminalSettings settings;
    int in_fd = -1;
    int out_fd = -1;
    // TERMINAL: the terminals whose settings were changed (the output's too
    // when it is another terminal than the input's), and their settings
    // before.
    std::vector<int> fds;
    std::vector<termios> saved;
    int out_flags = 0;     // out_fd's file status flags before (O_NONBLOCK set while ours)
    bool active = false;   // the link is ours: set up, our screen
    bool hung_up = false;  // the link is gone: nothing more is written to it

    int wake_fd = -1;         // readable when a signal was recorded
    SignalsPending pending;   // taken from the handlers, not yet acted on

    Renderer renderer;
    KeyDecoder decoder;
    TelnetState telnet;
    std::deque<int> codes;
    std::vector<int> decoded;
    std::string set_up;       // set-up bytes not yet sent: they go with the next frame

    // The last frame presented, to draw again after a resize or a stop.
    Screen video{};
    CursorState cursor{1, 1, false};
    bool have_frame = false;

    int cols = SCREEN_COLS;
    int rows = SCREEN_ROWS;
    bool too_small = false;
    bool message_shown = false;
    bool ask_resize = false;  // the resize request is due with the next draw
    bool may_ask = true;      // the start: a too-small size found now asks once
    bool bell = false;
    std::string out;

    // The size probe: answers taken until probe_until (-1: none out), the
    // bytes that may be the start of one held back from the decoder.
    std::int64_t probe_until = -1;
    std::int64_t next_probe = -1;  // a probe is sent again then (too small on a stream)
    std::string held;
    std::int64_t held_since = 0;

    // Time limits: when the last key came, when the time left runs out (-1:
    // never); once a limit ran out, the note on the last row and when the
    // run ends.
    std::int64_t last_key = 0;
    std::int64_t time_up = -1;
    std::string note;
    std::int64_t close_at = -1;
};

namespace {

// Writes `bytes` as they are onto the link: non-blocking, waiting while it
// progresses; a link that cannot take a byte for WRITE_STALL_MS, or fails so,
// has hung up.
void write_raw(TtyState& s, const char* bytes, std::size_t size) {
    std::size_t done = 0;
    std::int64_t stall_from = now_ms();
    while (done < size && !s.hung_up) {
        const ssize_t n = write(s.out_fd, bytes + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            stall_from = now_ms();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            s.hung_up = true;  // EPIPE, ECONNRESET, EIO, or a descriptor gone
            return;
        }
        const std::int64_t left = stall_from + WRITE_STALL_MS - now_ms();
        if (left <= 0) {
            s.hung_up = true;
            return;
        }
        pollfd p{s.out_fd, POLLOUT, 0};
        if (poll(&p, 1, static_cast<int>(left)) > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
            s.hung_up = true;
            return;
        }
    }
}

// Writes screen bytes: through the telnet layer on a telnet link.
void send(TtyState& s, const std::string& bytes) {
    if (s.settings.transport == Transport::TELNET) {
        std::string wire;
        telnet_output(bytes, wire);
        write_raw(s, wire.data(), wire.size());
    } else {
        write_raw(s, bytes.data(), bytes.size());
    }
}

void take_over(TtyState& s) {
    for (std::size_t i = 0; i < s.fds.size(); ++i) {
        const termios raw = raw_settings(s.saved[i]);
        tcsetattr(s.fds[i], TCSANOW, &raw);
    }
    fcntl(s.out_fd, F_SETFL, s.out_flags | O_NONBLOCK);
    s.set_up = set_up_bytes(s.settings);
    signals_guard(true);
}

void send_probe(TtyState& s) {
    s.set_up += SIZE_PROBE;
    s.probe_until = now_ms() + PROBE_WINDOW_MS;
    s.next_probe = -1;
}

// The message shown instead of the screen while the terminal is too small,
// filled into its width and centred, and below it the note of a time limit.
void append_too_small(TtyState& s, std::string& out) {
    const std::string size = std::to_string(s.cols) + "x" + std::to_string(s.rows);
    const std::string needed = screen_size_text();
    std::vector<std::string> lines =
        fill(std::string(PROGRAM) + " needs a terminal of " + needed + "; this one is " + size + ".", s.cols);
    for (const std::string& line : fill("Enlarge the window to " + needed + ", or press Ctrl-C to leave.", s.cols))
        lines.push_back(line);
    if (!s.note.empty())
        for (const std::string& line : fill(s.note, s.cols)) lines.push_back(line);
    out += "\x1b[0m\x1b[?25l\x1b[H\x1b[2J";
    const int top = std::max(1, (s.rows - static_cast<int>(lines.size())) / 2 + 1);
    for (std::size_t i = 0; i < lines.size() && top + static_cast<int>(i) <= s.rows; ++i) {
        const int left = (s.cols - static_cast<int>(lines[i].size())) / 2 + 1;
        out += "\x1b[" + std::to_string(top + static_cast<int>(i)) + ";" + std::to_string(left) + "H" + lines[i];
    }
}

void set_size(TtyState& s, int cols, int rows) {
    const bool was_small = s.too_small;
    s.cols = cols;
    s.rows = rows;
    s.too_small = s.cols < SCREEN_COLS || s.rows < SCREEN_ROWS;
    // The screen back: what was typed unseen is dropped whole, also a key
    // still in the decoder (a lone Esc waiting for its quiet).
    if (was_small && !s.too_small) s.decoder = KeyDecoder(s.settings.keys);
    if (s.too_small && s.may_ask && s.settings.profile.emulation == Emulation::XTERM) s.ask_resize = true;
    s.may_ask = false;
}

// A terminal's size from the terminal; one that will not say is taken to be
// the screen's size.  With a size probe (a board's pty may say 80x24 of an
// 80x25 caller, or nothing), and on the other links, the size is the one
// they have: the screen's, or a probe's answer.
void read_size(TtyState& s) {
    if (s.settings.transport != Transport::TERMINAL || s.settings.probe_size) return;
    winsize ws{};
    if (ioctl(s.out_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) set_size(s, ws.ws_col, ws.ws_row);
    else set_size(s, SCREEN_COLS, SCREEN_ROWS);
}

// The frame as it is put on view: with a time limit's note on the last row.
void compose(const TtyState& s, Screen& shown, CursorState& cursor) {
    shown = s.video;
    cursor = s.cursor;
    if (s.note.empty()) return;
    constexpr std::uint8_t NOTE_ATTR = 0x4F;  // bright white on red
    for (int x = 1; x <= SCREEN_COLS; ++x) {
        const std::size_t i = static_cast<std::size_t>(x - 1);
        put_cell(shown.data(), x, SCREEN_ROWS, static_cast<std::uint8_t>(i < s.note.size() ? s.note[i] : ' '), NOTE_ATTR);
    }
    cursor.visible = false;
}

// Puts the last frame on view for the link's size: every cell when `whole`
// (a terminal's size read again first), else only what changed; while the
// terminal is too small, the size message instead, once until the next whole
// draw.  Set-up bytes not yet sent go first, a bell asked for rings after:
// one write.  The one way anything is drawn.
void draw(TtyState& s, bool whole) {
    if (whole) {
        read_size(s);
        s.renderer.terminal_size(s.cols, s.rows);
        s.renderer.invalidate();
        s.message_shown = false;
    }
    if (!s.have_frame) return;
    s.out = std::exchange(s.set_up, std::string());
    if (std::exchange(s.ask_resize, false)) s.out += resize_request();
    if (!s.too_small) {
        Screen shown;
        CursorState cursor;
        compose(s, shown, cursor);
        s.renderer.frame(shown.data(), cursor, s.out);
    } else if (!s.message_shown) {
        append_too_small(s, s.out);
        s.message_shown = true;
    }
    if (s.bell) s.out += '\a';
    s.bell = false;
    if (!s.out.empty()) send(s, s.out);
}

// Discards the input waiting: a terminal's queue flushed, then what comes
// is read and dropped until `quiet_ms` pass without any (at most
// DISCARD_MAX_MS), so that the rest of a paste still arriving is dropped too.
void discard_input(TtyState& s, std::int64_t quiet_ms) {
    if (s.settings.transport == Transport::TERMINAL) tcflush(s.in_fd, TCIFLUSH);
    const std::int64_t until = now_ms() + DISCARD_MAX_MS;
    for (;;) {
        const std::int64_t left = std::min(quiet_ms, until - now_ms());
        pollfd p{s.in_fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left))) <= 0 || !(p.revents & POLLIN)) break;
        char buf[4096];
        if (read(s.in_fd, buf, sizeof buf) <= 0) break;
    }
    if (s.settings.transport == Transport::TERMINAL) tcflush(s.in_fd, TCIFLUSH);
}

// Gives the link back: the set-up undone, the last screen left in view,
// colours reset, the cursor shown in its own shape on a fresh line below,
// the input waiting discarded (`quiet_ms` as discard_input), and the flags
// and settings as they were.  On a link that hung up, only what is ours to
// put back.
void give_back(TtyState& s, std::int64_t quiet_ms) {
    if (!s.active) return;
    s.out = undo_bytes(s.settings);
    if (s.bell) s.out += '\a';
    s.bell = false;
    // Below the message it is the terminal's last row, below a frame the
    // screen's.
    s.renderer.leave(s.out, s.message_shown ? s.rows : SCREEN_ROWS);
    s.message_shown = false;
    s.set_up.clear();
    send(s, s.out);
    signals_guard(false);
    if (!s.hung_up) discard_input(s, quiet_ms);
    for (std::size_t i = 0; i < s.fds.size(); ++i) tcsetattr(s.fds[i], TCSANOW, &s.saved[i]);
    fcntl(s.out_fd, F_SETFL, s.out_flags);
    s.active = false;
}

[[noreturn]] void end_run(TtyState& s, const char* why, int status) {
    give_back(s, status == STATUS_HANG_UP ? 0 : DISCARD_QUIET_MS);
    throw TerminalClosed(why, status);
}

void check_hang_up(TtyState& s) {
    if (s.hung_up) end_run(s, "the link was hung up", STATUS_HANG_UP);
}

// A stop asked for from outside (Ctrl-Z is only a key in raw mode): give the
// terminal back, stop, and on continuing take it over again.
void stop_here(TtyState& s) {
    give_back(s, 0);
    signals_stop();
    s.active = true;
    take_over(s);
}

// Acts on what the signal handlers recorded.  Throws TerminalClosed for a
// signal that ends the program.
void act_on_signals(TtyState& s) {
    signals_take(s.pending);
    SignalsPending& p = s.pending;
    check_hang_up(s);
    // SIGPIPE: a write found the link gone, or someone says so; giving back
    // is still tried, and fails at once where the link is really gone.
    if (std::exchange(p.hangup, false)) end_run(s, "the link was hung up", STATUS_HANG_UP);
    if (p.end != 0) {
        const int sig = std::exchange(p.end, 0);
        end_run(s, strsignal(sig), SIGNAL_STATUS + sig);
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
        take_over(s);
        whole = true;
    }
    if (std::exchange(p.resized, false)) whole = true;
    if (whole) draw(s, true);
    check_hang_up(s);
}

// Acts on the clock: a probe that went unanswered, a time limit that ran
// out (its note shown), the end of the note's time.
void act_on_time(TtyState& s) {
    const std::int64_t now = now_ms();
    if (s.probe_until >= 0 && now >= s.probe_until) {
        s.probe_until = -1;
        if (s.too_small) s.next_probe = now;  // ask again while the message shows
    }
    if (s.next_probe >= 0 && now >= s.next_probe && s.too_small) {
        send_probe(s);
        s.out = std::exchange(s.set_up, std::string());
        send(s, s.out);
    }
    if (s.close_at >= 0 && now >= s.close_at) end_run(s, s.note.c_str(), STATUS_TIME_UP);
    if (s.close_at < 0) {
        const int idle = s.settings.idle_timeout_s;
        if (idle > 0 && now - s.last_key >= static_cast<std::int64_t>(idle) * 1000)
            s.note = "No key for " + duration_text(idle) + ": the form closes.";
        else if (s.time_up >= 0 && now >= s.time_up)
            s.note = "Your time is up: the form closes.";
        if (!s.note.empty()) {
            s.close_at = now + CLOSING_NOTE_MS;
            s.message_shown = false;
            draw(s, false);
        }
    }
    check_hang_up(s);
}

// The earliest time, in ns, at which act_on_time or the decoder has
// something to do; -1 when nothing is due.
std::int64_t next_due_ns(const TtyState& s) {
    std::int64_t due = -1;
    const auto at = [&](std::int64_t ms) {
        if (ms >= 0 && (due < 0 || ms * 1000000 < due)) due = ms * 1000000;
    };
    at(s.decoder.deadline());
    at(s.probe_until);
    if (!s.held.empty()) at(s.held_since + s.settings.keys.esc_quiet_ms);
    at(s.next_probe);
    if (s.close_at >= 0) {
        at(s.close_at);
    } else {
        if (s.settings.idle_timeout_s > 0) at(s.last_key + static_cast<std::int64_t>(s.settings.idle_timeout_s) * 1000);
        at(s.time_up);
    }
    return due;
}

// The codes decoded, as the screen now takes them: all of them while it is
// on view; none while a time limit's note shows; while the too-small message
// shows, none but Ctrl-C, which ends the run.
void deliver(TtyState& s) {
    for (std::size_t i = 0; i < s.decoded.size(); ++i) {
        const int code = s.decoded[i];
        if (s.close_at >= 0) continue;
        if (!s.too_small) {
            s.codes.push_back(code);
        } else if (code == 0) {
            ++i;  // an extended key's scan code goes with it
        } else if (code == KEY_CTRL_C) {
            end_run(s, "interrupted", STATUS_INTERRUPTED);
        }
    }
    s.decoded.clear();
}

// Gives the held bytes to the decoder.
void release_held(TtyState& s, std::int64_t now) {
    for (const char c : s.held) s.decoder.feed(static_cast<std::uint8_t>(c), now, s.decoded);
    s.held.clear();
}

// A data byte from the link: a probe's answer taken out while one is due,
// the rest to the decoder.
void take_byte(TtyState& s, std::uint8_t b, std::int64_t now) {
    if (s.probe_until < 0) {
        s.decoder.feed(b, now, s.decoded);
        s.last_key = now;
        return;
    }
    if (s.held.empty()) s.held_since = now;
    s.held += static_cast<char>(b);
    int row = 0;
    int col = 0;
    switch (cursor_report(s.held, row, col)) {
    case Report::WHOLE: {
        s.held.clear();
        const int was_cols = s.cols;
        const int was_rows = s.rows;
        set_size(s, col, row);
        if (s.cols != was_cols || s.rows != was_rows) draw(s, true);
        return;
    }
    case Report::MAYBE: return;
    case Report::NO: {
        // An Esc that broke the pattern may begin the next answer.
        const bool esc_last = s.held.size() > 1 && s.held.back() == '\x1b';
        if (esc_last) s.held.pop_back();
        release_held(s, now);
        s.last_key = now;
        if (esc_last) {
            s.held = "\x1b";
            s.held_since = now;
        }
        return;
    }
    }
}

// Reads what the link has: telnet commands answered and taken out, the
// data bytes on to take_byte.
void read_input(TtyState& s) {
    unsigned char buf[4096];
    const ssize_t got = read(s.in_fd, buf, sizeof buf);
    if (got == 0) end_run(s, "end of input", STATUS_HANG_UP);
    if (got < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return;
        if (hang_up_error(errno)) end_run(s, "the link was hung up", STATUS_HANG_UP);
        end_run(s, "the terminal cannot be read", STATUS_FAILED);
    }
    const std::int64_t now = now_ms();
    const std::string_view bytes(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(got));
    if (s.settings.transport == Transport::TELNET) {
        std::string data;
        std::string reply;
        telnet_input(s.telnet, bytes, data, reply);
        if (!reply.empty()) write_raw(s, reply.data(), reply.size());
        for (const char c : data) take_byte(s, static_cast<std::uint8_t>(c), now);
    } else {
        for (const char c : bytes) take_byte(s, static_cast<std::uint8_t>(c), now);
    }
}

// Waits for input or a signal until the next thing is due, then reads and
// decodes what came.
void wait_for_input(TtyState& s) {
    // To the nanosecond, so that a lone Esc is given as soon as its quiet
    // has passed, not up to a millisecond later.
    const std::int64_t due = next_due_ns(s);
    timespec timeout{};
    if (due >= 0) {
        const std::int64_t left = std::max<std::int64_t>(0, due - now_ns());
        timeout.tv_sec = static_cast<time_t>(left / 1000000000);
        timeout.tv_nsec = static_cast<long>(left % 1000000000);
    }
    // The wake pipe is emptied by act_on_signals, when key() comes round.
    // Another output descriptor is watched for its hang-up only.
    pollfd p[3] = {{s.in_fd, POLLIN, 0}, {s.wake_fd, POLLIN, 0}, {s.out_fd, 0, 0}};
    const nfds_t count = s.out_fd != s.in_fd ? 3 : 2;
    const int n = ppoll(p, count, due >= 0 ? &timeout : nullptr, nullptr);
    if (n < 0 && errno != EINTR) end_run(s, "the terminal cannot be polled", STATUS_FAILED);
    if (n > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) read_input(s);
    if (n > 0 && count == 3 && (p[2].revents & (POLLHUP | POLLERR | POLLNVAL)))
        end_run(s, "the link was hung up", STATUS_HANG_UP);
    const std::int64_t now = now_ms();
    if (!s.held.empty() && (s.probe_until < 0 || now >= s.held_since + s.settings.keys.esc_quiet_ms)) {
        release_held(s, now);
        s.last_key = now;
    }
    if (s.decoder.deadline() >= 0) s.decoder.tick(now, s.decoded);
    deliver(s);
}

const char* unusable_reason(const TerminalSettings& t) {
    if (fcntl(t.in_fd, F_GETFL) < 0) return "standard input is not open";
    if (fcntl(t.out_fd, F_GETFL) < 0) return "standard output is not open";
    if (t.transport != Transport::TERMINAL) return nullptr;
    if (!isatty(t.in_fd)) return "standard input is not a terminal";
    if (!isatty(t.out_fd)) return "standard output is not a terminal";
    if (t.probe_size) return nullptr;  // a board's terminal: its emulation is known
    if (term_is_dumb(std::getenv("TERM"))) return "the terminal cannot move its cursor (TERM is dumb or not set)";
    return nullptr;
}

}  // namespace

Failure TtyTerminal::open(const TerminalSettings& settings, std::unique_ptr<TtyTerminal>& tty) {
    if (const char* why = unusable_reason(settings)) return Failure(PROGRAM, why);
    auto s = std::make_unique<TtyState>();
    s->settings = settings;
    s->in_fd = settings.in_fd;
    s->out_fd = settings.out_fd;
    s->decoder = KeyDecoder(settings.keys);
    s->renderer = Renderer(settings.profile);
    if (settings.transport == Transport::TERMINAL) {
        s->fds.push_back(settings.in_fd);
        if (!same_device(settings.in_fd, settings.out_fd)) s->fds.push_back(settings.out_fd);
        for (const int fd : s->fds) {
            termios t{};
            if (tcgetattr(fd, &t) != 0)
                return Failure(PROGRAM,
                               std::string("the terminal's settings cannot be read: ") + std::strerror(errno));
            s->saved.push_back(t);
        }
    }
    s->out_flags = fcntl(settings.out_fd, F_GETFL);
    // A crash cannot tell whether the cursor's shape was changed: it gives
    // the shape back whatever it is.
    const CrashGiveBack crash{settings.out_fd, s->fds, s->saved, settings.out_fd, s->out_flags,
                              undo_bytes(settings) + give_back_bytes(true, SCREEN_ROWS, settings.profile)};
    if (Failure f = signals_arm(crash, s->wake_fd)) return Failure(PROGRAM, f.text);
    s->active = true;
    take_over(*s);
    if (settings.transport == Transport::TELNET) {
        std::string offer;
        telnet_start(s->telnet, offer);
        write_raw(*s, offer.data(), offer.size());
    }
    read_size(*s);
    if (settings.probe_size) send_probe(*s);
    const std::int64_t now = now_ms();
    s->last_key = now;
    if (settings.time_left_s > 0) s->time_up = now + settings.time_left_s * 1000;
    tty.reset(new TtyTerminal(std::move(s)));
    return {};
}

Failure TtyTerminal::open(int in_fd, int out_fd, std::unique_ptr<TtyTerminal>& tty) {
    TerminalSettings settings;
    settings.in_fd = in_fd;
    settings.out_fd = out_fd;
    return open(settings, tty);
}

TtyTerminal::TtyTerminal(std::unique_ptr<TtyState> state) : state_(std::move(state)) {}

TtyTerminal::~TtyTerminal() {
    give_back(*state_, DISCARD_QUIET_MS);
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
    check_hang_up(s);
}

int TtyTerminal::key() {
    TtyState& s = *state_;
    for (;;) {
        if (!s.active) throw TerminalClosed("the terminal was given back", STATUS_FAILED);
        act_on_signals(s);
        act_on_time(s);
        if (!s.codes.empty()) {
            const int c = s.codes.front();
            s.codes.pop_front();
            return c;
        }
        wait_for_input(s);
    }
}

void TtyTerminal::bell() { state_->bell = true; }
