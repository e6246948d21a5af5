// SPDX-License-Identifier: MIT
#include "link/session.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "link/link.h"

namespace {

constexpr int KEY_CTRL_C = 3;
constexpr const char* PASTE_ON = "\x1b[?2004h";
constexpr const char* PASTE_OFF = "\x1b[?2004l";
constexpr std::uint8_t NOTE_ATTR = 0x4F;     // the time limit's note: bright white on red
constexpr std::uint8_t WARNING_ATTR = 0x70;  // its warning: black on light grey

// Asks an xterm-like terminal to resize its window to the screen's size:
// CSI 8 ; rows ; columns t.
std::string resize_request() {
    return "\x1b[8;" + std::to_string(SCREEN_ROWS) + ";" + std::to_string(SCREEN_COLS) + "t";
}

// "N minutes" or "N seconds".
std::string duration_text(int seconds) {
    const bool minutes = seconds >= 60 && seconds % 60 == 0;
    const int n = minutes ? seconds / 60 : seconds;
    return std::to_string(n) + (minutes ? " minute" : " second") + (n == 1 ? "" : "s");
}

// The message shown instead of the screen on a terminal of cols x rows,
// filled into its width and centred, and below it `note`.
void append_too_small(int cols, int rows, const std::string& note, std::string& out) {
    const std::string size = std::to_string(cols) + "x" + std::to_string(rows);
    const std::string needed = screen_size_text();
    std::vector<std::string> lines =
        fill_words(std::string(PROGRAM) + " needs a terminal of " + needed + "; this one is " + size + ".", cols);
    for (const std::string& line : fill_words("Enlarge the window to " + needed + ", or press Ctrl-C to leave.", cols))
        lines.push_back(line);
    if (!note.empty())
        for (const std::string& line : fill_words(note, cols)) lines.push_back(line);
    out += "\x1b[0m\x1b[?25l\x1b[H\x1b[2J";
    const int top = std::max(1, (rows - static_cast<int>(lines.size())) / 2 + 1);
    for (std::size_t i = 0; i < lines.size() && top + static_cast<int>(i) <= rows; ++i) {
        const int left = (cols - static_cast<int>(lines[i].size())) / 2 + 1;
        out += "\x1b[" + std::to_string(top + static_cast<int>(i)) + ";" + std::to_string(left) + "H" + lines[i];
    }
}

// The earlier of two times, -1 standing for never.
std::int64_t earlier(std::int64_t a, std::int64_t b) { return a < 0 ? b : b < 0 ? a : std::min(a, b); }

}  // namespace

LinkSession::LinkSession(const SessionSettings& settings, std::int64_t now_ms)
    : settings_(settings), renderer_(settings.profile), decoder_(settings.keys),
      input_at_(now_ms), limits_(settings.idle_timeout_s, settings.time_left_s, now_ms) {
    if (settings.await_peer_ms > 0) await_until_ = now_ms + settings.await_peer_ms;
    pending_.set_up = true;
    if (settings.probe_size && await_until_ < 0) send_probe(now_ms);
}

void LinkSession::peer_settled(std::int64_t now_ms) {
    if (await_until_ < 0) return;
    await_until_ = -1;
    if (settings_.probe_size) send_probe(now_ms);
}

void LinkSession::peer_size(int cols, int rows) {
    settings_.probe_size = false;
    pending_.probe = false;
    probe_until_ = -1;
    next_probe_ = -1;
    decoder_.expect_reports(false);
    set_size(cols > 0 ? cols : SCREEN_COLS, rows > 0 ? rows : SCREEN_ROWS);
    redraw();
}

void LinkSession::use_profile(const Profile& profile, bool cp437_input, bool paste) {
    if (set_up_sent_) return;
    settings_.profile = profile;
    settings_.paste = paste;
    settings_.keys.cp437_input = cp437_input;
    renderer_ = Renderer(profile);
    decoder_ = KeyDecoder(settings_.keys);
    decoder_.expect_reports(probe_until_ >= 0);
    // The resize request is xterm's: owed or not by the emulation now known,
    // whichever of the size and the type came first.
    if (too_small_ && small_at_start_) pending_.ask_resize = profile.emulation == Emulation::XTERM;
}

void LinkSession::want_draw(Decisions::Draw d) {
    if (static_cast<int>(d) > static_cast<int>(pending_.draw)) pending_.draw = d;
}

void LinkSession::set_size(int cols, int rows) {
    const bool was_small = too_small_;
    cols_ = cols;
    rows_ = rows;
    too_small_ = cols < SCREEN_COLS || rows < SCREEN_ROWS;
    // The screen back: what was typed unseen is dropped whole, also a key
    // still in the decoder (a lone Esc waiting for its quiet).
    if (was_small && !too_small_) {
        decoder_ = KeyDecoder(settings_.keys);
        decoder_.expect_reports(probe_until_ >= 0);
    }
    if (may_ask_) small_at_start_ = too_small_;
    if (too_small_ && may_ask_ && settings_.profile.emulation == Emulation::XTERM) pending_.ask_resize = true;
    may_ask_ = false;
    renderer_.terminal_size(cols, rows);
}

void LinkSession::told_size(int cols, int rows) {
    if (!settings_.probe_size) {
        if (cols > 0 && rows > 0) set_size(cols, rows);
        else set_size(SCREEN_COLS, SCREEN_ROWS);
    }
    redraw();
}

void LinkSession::redraw() { want_draw(Decisions::Draw::WHOLE); }

void LinkSession::send_probe(std::int64_t now_ms) {
    pending_.probe = true;
    probe_until_ = now_ms + PROBE_WINDOW_MS;
    next_probe_ = -1;
    decoder_.expect_reports(true);
}

void LinkSession::end(int status, std::string why) {
    if (ended()) return;
    status_ = status;
    why_ = std::move(why);
}

void LinkSession::input(std::string_view bytes, std::int64_t now_ms) {
    tick(now_ms);
    input_at_ = now_ms;
    for (const char c : bytes) decoder_.feed(static_cast<std::uint8_t>(c), now_ms, decoded_);
    take_codes(now_ms);
}

// The codes decoded, as the screen now takes them: a probe's answer sizes
// the screen; keys go to the console while it is on view, none while a
// time limit's note shows, and none but Ctrl-C (which ends the run) while
// the message shows.  Any key takes a time limit's warning back.
void LinkSession::take_codes(std::int64_t now_ms) {
    for (std::size_t i = 0; i < decoded_.size() && !ended(); ++i) {
        const int code = decoded_[i];
        if (is_report(code)) {
            if (!settings_.probe_size) continue;
            const bool changed = report_column(code) != cols_ || report_row(code) != rows_;
            set_size(report_column(code), report_row(code));
            if (changed) redraw();
        } else if (close_at_ >= 0) {
        } else {
            key_came(now_ms);
            if (!too_small_) {
                keys_.push_back(code);
            } else if (code == 0) {
                ++i;  // an extended key's scan code goes with it
            } else if (code == KEY_CTRL_C) {
                end(STATUS_INTERRUPTED, "interrupted");
            }
        }
    }
    decoded_.clear();
}

void LinkSession::tick(std::int64_t now_ms) {
    if (await_until_ >= 0 && now_ms >= await_until_) peer_settled(now_ms);
    if (decoder_.deadline() >= 0 && now_ms >= decoder_.deadline()) {
        decoder_.tick(now_ms, decoded_);
        take_codes(now_ms);
    }
    if (probe_until_ >= 0 && now_ms >= probe_until_) {
        probe_until_ = -1;
        decoder_.expect_reports(false);
        if (too_small_ && settings_.probe_size) next_probe_ = now_ms;  // ask again while the message shows
    }
    if (next_probe_ >= 0 && now_ms >= next_probe_ && too_small_) send_probe(now_ms);
    if (close_at_ >= 0) {
        if (now_ms >= close_at_) end(STATUS_TIME_UP, note_);
        return;
    }
    const std::string warned = limits_.warning();
    limits_.tick(now_ms);
    if (limits_.warning() != warned) redraw_note();
    note_ = limits_.note();
    if (!note_.empty()) {
        close_at_ = now_ms + CLOSING_NOTE_MS;
        keys_.clear();
        message_shown_ = false;
        redraw_note();
    }
}

void LinkSession::key_came(std::int64_t now_ms) {
    if (limits_.warning().empty()) return;
    limits_.key(now_ms);
    redraw_note();
}

// The last row's note or warning came or went, or the message's.
void LinkSession::redraw_note() { want_draw(too_small_ ? Decisions::Draw::TOO_SMALL : Decisions::Draw::CHANGED); }

std::int64_t LinkSession::deadline() const {
    if (ended()) return -1;
    std::int64_t due = earlier(decoder_.deadline(), probe_until_);
    due = earlier(due, await_until_);
    due = earlier(due, next_probe_);
    if (close_at_ >= 0) return earlier(due, close_at_);
    return earlier(due, limits_.deadline());
}

void LinkSession::frame(const std::uint8_t* video, const CursorState& cursor) {
    if (batching()) {
        std::memcpy(kept_video_.data(), video, kept_video_.size());
        kept_cursor_ = cursor;
        have_kept_ = true;
        return;
    }
    have_kept_ = false;
    compare(video, cursor);
}

// A frame put on view: drawn if it differs from the last.
void LinkSession::compare(const std::uint8_t* video, const CursorState& cursor) {
    const bool same = have_frame_ && std::memcmp(video_.data(), video, video_.size()) == 0 &&
                      cursor.x == cursor_.x && cursor.y == cursor_.y && cursor.visible == cursor_.visible;
    if (same) return;
    // The form acted: the idle limit starts again.
    if (close_at_ < 0) limits_.activity(input_at_);
    std::memcpy(video_.data(), video, video_.size());
    cursor_ = cursor;
    have_frame_ = true;
    want_draw(Decisions::Draw::CHANGED);
}

int LinkSession::next_key() {
    const int c = keys_.front();
    keys_.pop_front();
    return c;
}

void LinkSession::output(std::string& out) {
    // Keys dropped (a time limit) or the run left with a frame kept: it is
    // the last the console put on view, at the time its input came.
    if (std::exchange(have_kept_, false)) compare(kept_video_.data(), kept_cursor_);
    if (await_until_ >= 0) return;
    Decisions d = std::exchange(pending_, Decisions{});
    if (!have_frame_) {
        // Nothing to draw yet: what is due waits for the first frame, but
        // the probe and the bell.
        pending_.draw = d.draw;
        pending_.set_up = d.set_up;
        pending_.ask_resize = d.ask_resize;
        if (d.probe) out += SIZE_PROBE;
        if (d.bell) out += '\a';
        return;
    }
    if (d.set_up) {
        if (settings_.paste) out += PASTE_ON;
        set_up_sent_ = true;
    }
    if (d.probe) out += SIZE_PROBE;
    if (d.ask_resize) out += resize_request();
    if (d.draw == Decisions::Draw::WHOLE) {
        renderer_.invalidate();
        message_shown_ = false;
    }
    if (d.draw != Decisions::Draw::NONE) {
        const std::string& note = note_.empty() ? limits_.warning() : note_;
        if (!too_small_ && note.empty()) {
            renderer_.frame(video_.data(), cursor_, out);
        } else if (!too_small_) {
            // The note over the last row, the cursor hidden; a warning
            // leaves it as it is.
            Screen shown = video_;
            const std::uint8_t attr = note_.empty() ? WARNING_ATTR : NOTE_ATTR;
            for (int x = 1; x <= SCREEN_COLS; ++x) {
                const std::size_t i = static_cast<std::size_t>(x - 1);
                put_cell(shown.data(), x, SCREEN_ROWS, static_cast<std::uint8_t>(i < note.size() ? note[i] : ' '), attr);
            }
            renderer_.frame(shown.data(), {cursor_.x, cursor_.y, cursor_.visible && note_.empty()}, out);
        } else if (!message_shown_ || d.draw == Decisions::Draw::TOO_SMALL) {
            append_too_small(cols_, rows_, note, out);
            message_shown_ = true;
        }
    }
    if (d.bell) out += '\a';
}

void LinkSession::leave(std::string& out) {
    await_until_ = -1;
    if (have_frame_) output(out);
    if (set_up_sent_ && settings_.paste) out += PASTE_OFF;
    if (pending_.bell) out += '\a';
    pending_ = Decisions{};
    // Below the message it is the terminal's last row, below a frame the
    // screen's.
    renderer_.leave(out, message_shown_ ? rows_ : SCREEN_ROWS);
    message_shown_ = false;
    set_up_sent_ = false;
    pending_.set_up = true;
    want_draw(Decisions::Draw::WHOLE);
}

std::string LinkSession::crash_bytes() const {
    return std::string(settings_.paste ? PASTE_OFF : "") + give_back_bytes(true, SCREEN_ROWS, settings_.profile);
}

std::string idle_note(int idle_s) { return "No key for " + duration_text(idle_s) + ": the form closes."; }

namespace {

// How long before a limit of `limit_ms` its warning comes.
std::int64_t warning_lead(std::int64_t limit_ms) { return std::min(WARNING_LEAD_MS, limit_ms / 2); }

// "N seconds" for a lead, a part of a second counted whole.
std::string lead_text(std::int64_t lead_ms) { return duration_text(static_cast<int>((lead_ms + 999) / 1000)); }

}  // namespace

TimeLimits::TimeLimits(int idle_s, std::int64_t time_left_s, std::int64_t now_ms)
    : idle_ms_(std::max(0, idle_s) * std::int64_t{1000}), last_activity_(now_ms),
      time_left_ms_(std::max<std::int64_t>(0, time_left_s) * 1000) {
    if (time_left_ms_ > 0) time_up_ = now_ms + time_left_ms_;
}

void TimeLimits::activity(std::int64_t at_ms) {
    if (!note_.empty()) return;
    last_activity_ = std::max(last_activity_, at_ms);
    idle_warned_ = false;
    warning_.clear();
}

void TimeLimits::key(std::int64_t now_ms) {
    if (!warning_.empty()) activity(now_ms);
}

void TimeLimits::tick(std::int64_t now_ms) {
    if (!note_.empty()) return;
    if (idle_ms_ > 0 && now_ms >= last_activity_ + idle_ms_)
        note_ = idle_note(static_cast<int>(idle_ms_ / 1000));
    else if (time_up_ >= 0 && now_ms >= time_up_)
        note_ = TIME_UP_NOTE;
    if (!note_.empty()) {
        warning_.clear();
        return;
    }
    if (idle_ms_ > 0 && !idle_warned_ && now_ms >= last_activity_ + idle_ms_ - warning_lead(idle_ms_)) {
        idle_warned_ = true;
        warning_ = "The form closes in " + lead_text(warning_lead(idle_ms_)) + " without a key: press any key to stay.";
    }
    if (time_up_ >= 0 && !time_warned_ && now_ms >= time_up_ - warning_lead(time_left_ms_)) {
        time_warned_ = true;
        warning_ = "Your time is nearly up: the form closes in " + lead_text(time_up_ - now_ms) + ".";
    }
}

std::int64_t TimeLimits::deadline() const {
    if (!note_.empty()) return -1;
    std::int64_t due = -1;
    if (idle_ms_ > 0) {
        due = last_activity_ + idle_ms_;
        if (!idle_warned_) due -= warning_lead(idle_ms_);
    }
    if (time_up_ >= 0) due = earlier(due, time_warned_ ? time_up_ : time_up_ - warning_lead(time_left_ms_));
    return due;
}

std::vector<std::string> fill_words(const std::string& text, int width) {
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
