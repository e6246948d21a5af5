// SPDX-License-Identifier: MIT
#include "link/tty.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/io.h"
#include "link/link.h"
#include "link/signals.h"
#include "link/telnet.h"

namespace {

// Input discarded at the end: until this much quiet, at most this long.
constexpr std::int64_t DISCARD_QUIET_MS = 50;
constexpr std::int64_t DISCARD_MAX_MS = 500;
// What one read takes at most.
constexpr std::size_t READ_BYTES = 4096;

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

constexpr TerminalMode RAW_MODE = {"raw mode", raw_settings};

// Bracketed paste is set up on a terminal and wherever the emulation is xterm.
bool wants_paste(Transport transport, const Profile& profile) {
    return transport == Transport::TERMINAL || profile.emulation == Emulation::XTERM;
}

SessionSettings session_settings(const TerminalSettings& t) {
    SessionSettings s;
    s.profile = t.profile;
    s.keys = t.keys;
    s.idle_timeout_s = t.idle_timeout_s;
    s.time_left_s = t.time_left_s;
    s.probe_size = t.probe_size;
    s.paste = wants_paste(t.transport, t.profile);
    if (t.transport == Transport::TELNET) s.await_peer_ms = TELNET_ANSWER_MS;
    return s;
}

}  // namespace

// The link held (link/link.h), and the session on it.
struct LinkState : LinkHold {
    LinkState(const TerminalSettings& t, std::int64_t now) : LinkHold(t, RAW_MODE), session(session_settings(t), now) {}

    LinkSession session;

    std::int64_t last_input = 0;  // when input was last fed to the session

    std::string out;
    std::string data;   // TELNET: the data bytes of a read
    std::string reply;  // TELNET: the answers to its commands
    std::vector<char> buf = std::vector<char>(READ_BYTES);
};

namespace {

// The link's writes (link_write, link_send): a hang-up ends the session.
void write_raw(LinkState& s, std::string_view bytes) {
    if (!link_write(s, bytes)) s.session.end(STATUS_HANG_UP, "the link was hung up");
}

void send(LinkState& s, std::string_view bytes) {
    if (!link_send(s, bytes)) s.session.end(STATUS_HANG_UP, "the link was hung up");
}

// Sends what the session has decided to draw.
void flush(LinkState& s) {
    s.out.clear();
    s.session.output(s.out);
    send(s, s.out);
}

// Takes the link over (link_take_over).  The screen is set up with the
// first frame; a crash cannot tell whether the cursor's shape was changed
// and gives it back whatever it is.
void take_over(LinkState& s) { link_take_over(s, s.session.crash_bytes()); }

// Discards the input waiting: read and dropped until `quiet_ms` pass without
// any (at most DISCARD_MAX_MS), so that the rest of a paste still arriving
// is dropped too.
void discard_input(LinkState& s, std::int64_t quiet_ms) {
    const int fd = s.settings.in_fd;
    if (s.settings.transport == Transport::TERMINAL) tcflush(fd, TCIFLUSH);
    const std::int64_t until = now_ms() + DISCARD_MAX_MS;
    for (;;) {
        const std::int64_t left = std::min(quiet_ms, until - now_ms());
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left))) <= 0 || !(p.revents & POLLIN)) break;
        if (read_some(fd, s.buf.data(), s.buf.size()) <= 0) break;
    }
}

// Gives the link back: the screen given back as the session leaves it, the
// input waiting discarded (`quiet_ms` as discard_input), and every other
// change undone (link_give_back).  On a link that hung up, only what is ours
// to put back.
void give_back(LinkState& s, std::int64_t quiet_ms) {
    if (!s.active) return;
    s.out.clear();
    s.session.leave(s.out);
    send(s, s.out);
    if (!s.hung_up) discard_input(s, quiet_ms);
    link_give_back(s);
}

[[noreturn]] void end_run(LinkState& s) {
    const int status = s.session.status();
    give_back(s, status == STATUS_HANG_UP ? 0 : DISCARD_QUIET_MS);
    throw TerminalClosed(s.session.why().c_str(), status);
}

// A terminal's size from the terminal (0 and 0 where it will not say); on
// the other links and with a probe, the session keeps the size it has.
void read_size(LinkState& s) {
    if (s.settings.transport != Transport::TERMINAL || s.settings.probe_size) return s.session.redraw();
    winsize ws{};
    if (ioctl(s.settings.out_fd, TIOCGWINSZ, &ws) == 0) s.session.told_size(ws.ws_col, ws.ws_row);
    else s.session.told_size(0, 0);
}

// A stop asked for from outside (Ctrl-Z is only a key in raw mode): give the
// terminal back, stop, and on continuing take it over again.
void stop_here(LinkState& s) {
    give_back(s, 0);
    signals_stop();
    s.active = true;
    take_over(s);
}

// Acts on what the signal handlers recorded (nothing to read when nothing
// came): an end, a hang-up, a stop, a continue, a resize.
void act_on_signals(LinkState& s) {
    signals_take(s.pending);
    SignalsPending& p = s.pending;
    // SIGPIPE: a write found the link gone, or someone says so; giving back
    // is still tried, and fails at once where the link is really gone.
    if (std::exchange(p.hangup, false)) s.session.end(STATUS_HANG_UP, "the link was hung up");
    if (p.end != 0) {
        const int sig = std::exchange(p.end, 0);
        s.session.end(SIGNAL_STATUS + sig, strsignal(sig));
    }
    if (s.session.ended()) return;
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
    if (whole) read_size(s);
}

// The telnet peer's news: its terminal type picks the profile where that is
// auto, its window size is the terminal's.
void take_telnet_news(LinkState& s, std::int64_t now) {
    TelnetState& t = s.telnet;
    if (std::exchange(t.type_news, false) && s.settings.bbs_terminal != nullptr &&
        (s.settings.emulation_auto || s.settings.charset_auto)) {
        const bool bbs = s.settings.bbs_terminal(t.terminal_type);
        Profile p = s.settings.profile;
        if (s.settings.emulation_auto) p.emulation = bbs ? Emulation::ANSI_BBS : Emulation::XTERM;
        if (s.settings.charset_auto) p.charset = bbs ? Charset::CP437 : Charset::UTF8;
        s.session.use_profile(p, p.charset == Charset::CP437, wants_paste(s.settings.transport, p));
        link_set_screen_back(s, s.session.crash_bytes());
    }
    if (std::exchange(t.size_news, false)) s.session.peer_size(t.cols, t.rows);
    if (telnet_settled(t)) s.session.peer_settled(now);
}

// Reads what the link has: telnet commands answered and taken out, the
// data bytes to the session as come at `now`.
void read_input(LinkState& s, std::int64_t now) {
    const ssize_t got = read(s.settings.in_fd, s.buf.data(), s.buf.size());
    if (got == 0) return s.session.end(STATUS_HANG_UP, "end of input");
    if (got < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return;
        if (hang_up_error(errno)) return s.session.end(STATUS_HANG_UP, "the link was hung up");
        return s.session.end(STATUS_FAILED, "the terminal cannot be read");
    }
    s.last_input = now;
    const std::string_view bytes(s.buf.data(), static_cast<std::size_t>(got));
    if (s.settings.transport != Transport::TELNET) return s.session.input(bytes, now);
    s.data.clear();
    s.reply.clear();
    telnet_input(s.telnet, bytes, s.data, s.reply);
    write_raw(s, s.reply);
    take_telnet_news(s, now);
    s.session.input(s.data, now);
}

// Waits for input or a signal until the session's next deadline, then
// feeds the session what came, or the time.
void wait_for_input(LinkState& s) {
    // To the nanosecond, so that a lone Esc is given as soon as its quiet
    // has passed, not up to a millisecond later.
    const std::int64_t due = s.session.deadline();
    timespec timeout{};
    if (due >= 0) {
        const std::int64_t left = std::max<std::int64_t>(0, due * 1000000 - now_ns());
        timeout.tv_sec = static_cast<time_t>(left / 1000000000);
        timeout.tv_nsec = static_cast<long>(left % 1000000000);
    }
    // Another output descriptor is watched for its hang-up only.
    const int in_fd = s.settings.in_fd;
    const int out_fd = s.settings.out_fd;
    pollfd p[3] = {{in_fd, POLLIN, 0}, {s.wake_fd, POLLIN, 0}, {out_fd, 0, 0}};
    const nfds_t count = out_fd != in_fd ? 3 : 2;
    const int n = ppoll(p, count, due >= 0 ? &timeout : nullptr, nullptr);
    if (n < 0 && errno != EINTR) return s.session.end(STATUS_FAILED, "the terminal cannot be polled");
    // Back from the wait at or past a key's deadline (come late to it, busy
    // writing to a slow link, or not given the processor in time): what is
    // waiting may have come before the deadline while the link was not
    // read, and counts as come within the quiet, so that time spent away
    // from the link never splits a key.  Past any other deadline (the
    // probe's window, a time limit's) input counts as come now: stamped
    // then, a lone Esc would find its quiet spent before it was read.
    // A wait broken by a signal past the deadline looks once more.
    constexpr short READABLE = POLLIN | POLLHUP | POLLERR | POLLNVAL;
    const std::int64_t key_due = s.session.key_deadline();
    const std::int64_t back = now_ms();
    const bool late = key_due >= 0 && back >= key_due;
    bool ready = n > 0 && (p[0].revents & READABLE);
    if (!ready && late) {
        pollfd again{in_fd, POLLIN, 0};
        ready = poll(&again, 1, 0) > 0 && (again.revents & READABLE);
    }
    if (ready) read_input(s, late ? std::max(s.last_input, key_due - 1) : back);
    if (n > 0 && count == 3 && (p[2].revents & (POLLHUP | POLLERR | POLLNVAL)))
        s.session.end(STATUS_HANG_UP, "the link was hung up");
    s.session.tick(now_ms());
}

Failure unusable_reason(const TerminalSettings& t) {
    if (Failure f = link_unusable(t)) return f;
    if (t.transport != Transport::TERMINAL) return {};
    if (t.probe_size) return {};  // a board's terminal: its emulation is known
    if (term_is_dumb(std::getenv("TERM")))
        return Failure(PROGRAM, "the terminal cannot move its cursor (TERM is dumb or not set)");
    return {};
}

}  // namespace

Failure LinkTerminal::open(const TerminalSettings& settings, std::unique_ptr<LinkTerminal>& link) {
    if (Failure f = unusable_reason(settings)) return f;
    auto s = std::make_unique<LinkState>(settings, now_ms());
    if (Failure f = link_open(*s, s->session.crash_bytes())) return f;
    if (s->hung_up) s->session.end(STATUS_HANG_UP, "the link was hung up");
    read_size(*s);
    link.reset(new LinkTerminal(std::move(s)));
    return {};
}

LinkTerminal::LinkTerminal(std::unique_ptr<LinkState> state) : state_(std::move(state)) {}

LinkTerminal::~LinkTerminal() {
    give_back(*state_, DISCARD_QUIET_MS);
    signals_disarm();
}

void LinkTerminal::present(const std::uint8_t* video, const CursorState& cursor) {
    LinkState& s = *state_;
    s.session.frame(video, cursor);
    if (s.session.batching()) return;
    if (!s.active) return;
    // Resized since key() last looked: drawn whole for the size it is now.
    signals_take(s.pending);
    if (std::exchange(s.pending.resized, false)) read_size(s);
    if (s.session.output_due()) flush(s);
    if (s.hung_up) end_run(s);
}

int LinkTerminal::key() {
    LinkState& s = *state_;
    for (;;) {
        if (!s.active) throw TerminalClosed("the terminal was given back", STATUS_FAILED);
        act_on_signals(s);
        if (s.session.ended()) end_run(s);
        if (s.session.has_key()) return s.session.next_key();
        flush(s);
        if (s.session.ended()) continue;
        wait_for_input(s);
    }
}

void LinkTerminal::bell() { state_->session.bell(); }
