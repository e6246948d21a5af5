// SPDX-License-Identifier: MIT
#include "link/lines.h"

#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include "console/cp437.h"
#include "base/io.h"
#include "console/keys.h"
#include "link/link.h"
#include "link/signals.h"
#include "link/telnet.h"

namespace {

constexpr const char* PROGRAM = "talapply";

constexpr int CODE_BACKSPACE = 8;
constexpr int CODE_LINEFEED = 10;
constexpr int CODE_ENTER = 13;

std::int64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Canonical mode: the terminal reads the line, with its own echo, erasing
// and signal keys; CR read as a line end, LF written as CR LF.
termios cooked_settings(termios t) {
    t.c_iflag |= ICRNL;
    t.c_iflag &= ~static_cast<tcflag_t>(INLCR | IGNCR);
    t.c_oflag |= OPOST | ONLCR;
    t.c_lflag |= ICANON | ECHO | ECHOE | ECHOK | ISIG | IEXTEN;
    return t;
}

constexpr TerminalMode CANONICAL_MODE = {"canonical mode", cooked_settings};

}  // namespace

void append_shown(std::string& out, unsigned char b, Charset charset) {
    if (charset == Charset::CP437) {
        out += static_cast<char>(cp437_stream_byte(b));
    } else if (b >= 0x20 && b < 0x7F) {
        out += static_cast<char>(b);
    } else {
        append_glyph(out, b == 0 ? ' ' : b);
    }
}

bool LineEditor::feed(int code, std::string& echo) {
    if (extended) {
        extended = false;
        if (code != SCAN_LEFT) return false;
        code = CODE_BACKSPACE;
    } else if (code == 0) {
        extended = true;
        return false;
    }
    if (code == CODE_ENTER || code == CODE_LINEFEED) return true;
    if (code == KEY_NO_GLYPH) {
        // A character the form cannot store: the bell, as the full screen rings it.
        echo += '\a';
        return false;
    }
    if (code == CODE_BACKSPACE) {
        if (!line.empty()) {
            line.pop_back();
            echo += "\b \b";
        }
        return false;
    }
    if (line.size() >= LINE_MAX_CHARS) return false;
    line += static_cast<char>(code);
    if (code >= 0x20 && code != 0x7F) append_shown(echo, static_cast<unsigned char>(code), charset);
    return false;
}

// The link held (link/link.h), and the lines on it.
struct LineTtyState : LinkHold {
    explicit LineTtyState(const TerminalSettings& t) : LinkHold(t, CANONICAL_MODE) {}

    bool local = false;  // TERMINAL: the terminal edits and echoes

    KeyDecoder decoder;
    LineEditor editor;
    std::vector<int> decoded;
    // Lines ended and not yet asked for, each with its echo, which is sent
    // when it is asked for; the echo of the line being typed, sent as it is
    // typed while no ended line waits.
    std::deque<std::pair<std::string, std::string>> lines;
    std::string echo;

    std::int64_t last_key = 0;
    std::int64_t time_up = -1;
};

namespace {

const char* line_end(const LineTtyState& s) { return s.local ? "\n" : "\r\n"; }

[[noreturn]] void end_run(LineTtyState& s, const char* why, int status) {
    link_give_back(s);
    throw TerminalClosed(why, status);
}

void check_hang_up(LineTtyState& s) {
    if (s.hung_up) end_run(s, "the link was hung up", STATUS_HANG_UP);
}

// Acts on what the signal handlers recorded.  True when the run was
// stopped and continued, so that the question is to be asked again.
bool act_on_signals(LineTtyState& s) {
    signals_take(s.pending);
    SignalsPending& p = s.pending;
    if (std::exchange(p.hangup, false)) end_run(s, "the link was hung up", STATUS_HANG_UP);
    if (p.end != 0) {
        const int sig = std::exchange(p.end, 0);
        end_run(s, strsignal(sig), 128 + sig);
    }
    bool again = false;
    if (std::exchange(p.stop, false)) {
        link_give_back(s);
        signals_stop();
        s.active = true;
        link_take_over(s, {});
        again = true;
    }
    if (std::exchange(p.resumed, false)) {
        link_take_over(s, {});
        again = true;
    }
    p.resized = false;  // a line has no size
    return again;
}

// A time limit that ran out: its line said, then the run ends.
void act_on_time(LineTtyState& s) {
    const std::int64_t now = now_ms();
    const int idle = s.settings.idle_timeout_s;
    std::string note;
    if (idle > 0 && now - s.last_key >= static_cast<std::int64_t>(idle) * 1000)
        note = idle_note(idle);
    else if (s.time_up >= 0 && now >= s.time_up)
        note = TIME_UP_NOTE;
    if (note.empty()) return;
    // On a local terminal the line typed so far stands before it.
    link_send(s, std::string(line_end(s)) + note + line_end(s));
    end_run(s, "the time ran out", STATUS_TIME_UP);
}

std::int64_t next_due(const LineTtyState& s) {
    std::int64_t due = -1;
    const auto at = [&](std::int64_t ms) {
        if (ms >= 0 && (due < 0 || ms < due)) due = ms;
    };
    at(s.decoder.deadline());
    if (s.settings.idle_timeout_s > 0) at(s.last_key + static_cast<std::int64_t>(s.settings.idle_timeout_s) * 1000);
    at(s.time_up);
    return due;
}

// The codes decoded, into lines.  On a remote link each is echoed as it is
// typed, or, typed ahead, when it is asked for, so that it stands after its
// question.
void edit(LineTtyState& s) {
    for (const int code : s.decoded) {
        const bool ended = s.editor.feed(code, s.echo);
        if (s.local) s.echo.clear();  // the terminal echoes
        if (!ended) continue;
        if (!s.local) s.echo += line_end(s);
        s.lines.emplace_back(std::exchange(s.editor.line, std::string()), std::exchange(s.echo, std::string()));
    }
    s.decoded.clear();
    if (s.lines.empty() && !s.echo.empty()) link_send(s, std::exchange(s.echo, std::string()));
}

void read_input(LineTtyState& s) {
    unsigned char buf[4096];
    const ssize_t got = read(s.settings.in_fd, buf, sizeof buf);
    if (got == 0) end_run(s, "end of input", STATUS_HANG_UP);
    if (got < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return;
        if (hang_up_error(errno)) end_run(s, "the link was hung up", STATUS_HANG_UP);
        end_run(s, "the terminal cannot be read", STATUS_FAILED);
    }
    const std::int64_t now = now_ms();
    s.last_key = now;
    std::string data(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(got));
    if (s.settings.transport == Transport::TELNET) {
        std::string keys;
        std::string reply;
        telnet_input(s.telnet, data, keys, reply);
        link_write(s, reply);
        data = std::move(keys);
    }
    for (const char c : data) s.decoder.feed(static_cast<std::uint8_t>(c), now, s.decoded);
    edit(s);
}

void wait_for_input(LineTtyState& s) {
    const std::int64_t due = next_due(s);
    const int timeout = due < 0 ? -1 : static_cast<int>(std::clamp<std::int64_t>(due - now_ms(), 0, 60000));
    pollfd p[2] = {{s.settings.in_fd, POLLIN, 0}, {s.wake_fd, POLLIN, 0}};
    const int n = poll(p, 2, timeout);
    if (n < 0 && errno != EINTR) end_run(s, "the terminal cannot be polled", STATUS_FAILED);
    if (n > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) read_input(s);
    if (s.decoder.deadline() >= 0) {
        s.decoder.tick(now_ms(), s.decoded);
        edit(s);
    }
}

}  // namespace

Failure LineTty::open(const TerminalSettings& settings, std::unique_ptr<LineTty>& link) {
    if (const char* why = link_unusable(settings)) return Failure(PROGRAM, why);
    auto s = std::make_unique<LineTtyState>(settings);
    s->local = settings.transport == Transport::TERMINAL;
    s->decoder = KeyDecoder(settings.keys);
    s->editor.charset = settings.profile.charset;
    if (Failure f = link_open(*s, {})) return f;
    s->last_key = now_ms();
    if (settings.time_left_s > 0) s->time_up = s->last_key + settings.time_left_s * 1000;
    link.reset(new LineTty(std::move(s)));
    return {};
}

LineTty::LineTty(std::unique_ptr<LineTtyState> state) : state_(std::move(state)) {}

LineTty::~LineTty() {
    link_give_back(*state_);
    signals_disarm();
}

void LineTty::say(std::string_view text) {
    LineTtyState& s = *state_;
    std::string out;
    for (const char c : text) append_shown(out, static_cast<unsigned char>(c), s.settings.profile.charset);
    out += line_end(s);
    link_send(s, out);
    check_hang_up(s);
}

std::string LineTty::ask(std::string_view prompt) {
    LineTtyState& s = *state_;
    std::string out;
    for (const char c : prompt) append_shown(out, static_cast<unsigned char>(c), s.settings.profile.charset);
    if (!prompt.empty()) out += ' ';
    if (!out.empty()) link_send(s, out);
    for (;;) {
        if (!s.active) throw TerminalClosed("the terminal was given back", STATUS_FAILED);
        check_hang_up(s);
        if (act_on_signals(s)) link_send(s, std::string(line_end(s)) + out);
        act_on_time(s);
        if (!s.lines.empty()) {
            auto [line, echo] = std::move(s.lines.front());
            s.lines.pop_front();
            if (!s.local) link_send(s, echo);
            check_hang_up(s);
            return line;
        }
        wait_for_input(s);
    }
}

void LineTty::bell() {
    link_send(*state_, "\a");
    check_hang_up(*state_);
}
