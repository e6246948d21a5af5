// SPDX-License-Identifier: MIT
#include "link/lines.h"

#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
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

constexpr int CODE_CTRL_U = 21;
constexpr int CODE_CTRL_W = 23;

// Each key at once, as typed (CR as CR), with no echo of the terminal's
// own; its signal keys kept (Ctrl-C, Ctrl-Z, Ctrl-\); LF written as CR LF.
termios key_settings(termios t) {
    t.c_iflag &= ~static_cast<tcflag_t>(INLCR | IGNCR | ICRNL);
    t.c_oflag |= OPOST | ONLCR;
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
    t.c_lflag |= ISIG;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return t;
}

constexpr TerminalMode KEY_MODE = {"keys one by one", key_settings};

bool echoed(unsigned char c) { return c >= 0x20 && c != 0x7F; }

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

void LineEditor::erase(std::size_t n, std::string& echo) {
    for (; n > 0 && !line.empty(); --n) {
        if (echoed(static_cast<unsigned char>(line.back()))) echo += "\b \b";
        line.pop_back();
    }
}

LineEditor::Fed LineEditor::feed(int code, std::string& echo) {
    if (extended) {
        extended = false;
        if (code != SCAN_LEFT) return Fed::MORE;
        code = KEY_BACKSPACE;
    } else if (code == 0) {
        extended = true;
        return Fed::MORE;
    }
    if (code == KEY_ENTER || code == KEY_LINEFEED) return Fed::ENDED;
    if (code == KEY_NO_GLYPH) {
        line.clear();
        return Fed::REFUSED;
    }
    if (code == KEY_BACKSPACE) {
        erase(1, echo);
    } else if (code == CODE_CTRL_U) {
        erase(line.size(), echo);
    } else if (code == CODE_CTRL_W) {
        const std::size_t word_end = line.find_last_not_of(' ') + 1;  // 0: all blanks
        const std::size_t word = line.find_last_of(' ', word_end == 0 ? 0 : word_end - 1);
        erase(line.size() - (word_end == 0 || word == std::string::npos ? 0 : word + 1), echo);
    } else if (line.size() < LINE_MAX_CHARS) {
        line += static_cast<char>(code);
        if (echoed(static_cast<unsigned char>(code))) append_shown(echo, static_cast<unsigned char>(code), charset);
    }
    return Fed::MORE;
}

void LineEditor::show(std::string& echo) const {
    for (const char c : line)
        if (echoed(static_cast<unsigned char>(c))) append_shown(echo, static_cast<unsigned char>(c), charset);
}

// A line typed: ended, or refused for a character the form cannot keep;
// its echo, with a refusal's line after it.
struct TypedLine {
    std::string line;
    std::string echo;
    bool refused = false;
};

// The link held (link/link.h), and the lines on it.
struct LineTtyState : LinkHold {
    explicit LineTtyState(const TerminalSettings& t, std::int64_t now)
        : LinkHold(t, KEY_MODE), limits(t.idle_timeout_s, t.time_left_s, now) {}

    bool local = false;  // TERMINAL: lines end in LF, which the terminal sends as CR LF

    KeyDecoder decoder;
    LineEditor editor;
    std::vector<int> decoded;
    // Lines typed and not yet taken by a question, each echoed when it is
    // taken, so that it stands after its question; the echo of the line
    // being typed, sent as it is typed while no typed line waits.
    std::deque<TypedLine> lines;
    std::string echo;
    std::string prompt;  // the question being asked, as sent

    TimeLimits limits;
};

namespace {

std::string line_end(const LineTtyState& s) { return s.local ? "\n" : "\r\n"; }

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
        end_run(s, strsignal(sig), SIGNAL_STATUS + sig);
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

// The question again on a line of its own, with what was typed of its answer.
void ask_again(LineTtyState& s) {
    std::string out = line_end(s) + s.prompt;
    s.editor.show(out);
    link_send(s, out);
}

// A time limit's warning, its line said and the question asked again; a
// limit that ran out: its line said, then the run ends.
void act_on_time(LineTtyState& s) {
    const std::string warned = s.limits.warning();
    s.limits.tick(now_ms());
    if (!s.limits.note().empty()) {
        link_send(s, line_end(s) + s.limits.note() + line_end(s));
        end_run(s, "the time ran out", STATUS_TIME_UP);
    }
    if (s.limits.warning().empty() || s.limits.warning() == warned) return;
    link_send(s, line_end(s) + s.limits.warning());
    ask_again(s);
}

std::int64_t next_due(const LineTtyState& s) {
    const std::int64_t a = s.decoder.deadline();
    const std::int64_t b = s.limits.deadline();
    return a < 0 ? b : b < 0 ? a : std::min(a, b);
}

bool format_character(char32_t c) {
    return (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) ||
           c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0xE0000 && c <= 0xE007F);
}

// The line that names a character the form cannot keep: its code point,
// after the character itself on a UTF-8 link where it is no control or
// format character (which would act instead of showing).
std::string refusal(char32_t c, Charset charset) {
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
    std::string out;
    if (charset == Charset::UTF8 && c >= 0xA0 && !format_character(c)) {
        append_utf8(out, c);
        out += std::string(" (") + code + ")";
    } else {
        out += code;
    }
    return out + " cannot be kept here: type the answer again without it.";
}

// The codes decoded, into lines; every key is activity.
void edit(LineTtyState& s, std::int64_t now) {
    if (!s.decoded.empty()) s.limits.activity(now);
    for (const int code : s.decoded) {
        const LineEditor::Fed fed = s.editor.feed(code, s.echo);
        if (fed == LineEditor::Fed::MORE) continue;
        s.echo += line_end(s);
        if (fed == LineEditor::Fed::REFUSED) s.echo += refusal(s.decoder.no_glyph(), s.editor.charset) + line_end(s);
        s.lines.push_back({std::exchange(s.editor.line, std::string()), std::exchange(s.echo, std::string()),
                           fed == LineEditor::Fed::REFUSED});
    }
    s.decoded.clear();
}

// The echo of the line being typed, while no typed line waits.
void send_echo(LineTtyState& s) {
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
    std::string data(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(got));
    if (s.settings.transport == Transport::TELNET) {
        std::string keys;
        std::string reply;
        telnet_input(s.telnet, data, keys, reply);
        link_write(s, reply);
        data = std::move(keys);
    }
    // Each byte's codes edited at once: a refusal names the character
    // decoded last.
    for (const char c : data) {
        s.decoder.feed(static_cast<std::uint8_t>(c), now, s.decoded);
        edit(s, now);
    }
    send_echo(s);
}

void wait_for_input(LineTtyState& s) {
    const std::int64_t due = next_due(s);
    const int timeout = due < 0 ? -1 : static_cast<int>(std::clamp<std::int64_t>(due - now_ms(), 0, 60000));
    pollfd p[2] = {{s.settings.in_fd, POLLIN, 0}, {s.wake_fd, POLLIN, 0}};
    const int n = poll(p, 2, timeout);
    if (n < 0 && errno != EINTR) end_run(s, "the terminal cannot be polled", STATUS_FAILED);
    if (n > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) read_input(s);
    if (s.decoder.deadline() >= 0) {
        const std::int64_t now = now_ms();
        s.decoder.tick(now, s.decoded);
        edit(s, now);
        send_echo(s);
    }
}

}  // namespace

Failure LineTty::open(const TerminalSettings& settings, std::unique_ptr<LineTty>& link) {
    if (Failure f = link_unusable(settings)) return f;
    auto s = std::make_unique<LineTtyState>(settings, now_ms());
    s->local = settings.transport == Transport::TERMINAL;
    s->decoder = KeyDecoder(settings.keys);
    s->editor.charset = settings.profile.charset;
    if (Failure f = link_open(*s, {})) return f;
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
    s.prompt.clear();
    for (const char c : prompt) append_shown(s.prompt, static_cast<unsigned char>(c), s.settings.profile.charset);
    if (!prompt.empty()) s.prompt += ' ';
    if (!s.prompt.empty()) link_send(s, s.prompt);
    for (;;) {
        if (!s.active) throw TerminalClosed("the terminal was given back", STATUS_FAILED);
        check_hang_up(s);
        if (act_on_signals(s)) ask_again(s);
        act_on_time(s);
        if (!s.lines.empty()) {
            TypedLine typed = std::move(s.lines.front());
            s.lines.pop_front();
            link_send(s, typed.echo);
            check_hang_up(s);
            if (!typed.refused) return typed.line;
            link_send(s, s.prompt);
            send_echo(s);
            continue;
        }
        wait_for_input(s);
    }
}

void LineTty::bell() {
    link_send(*state_, "\a");
    check_hang_up(*state_);
}
