// SPDX-License-Identifier: MIT
// The link session: the rules of a run on a real terminal, apart from its I/O.
//
// Pure, as the key decoder is: it is fed the link's data bytes (after the
// telnet layer), the time, the terminal's size, the frames the console puts
// on view and the ends that come from outside (signals, a hang-up), and it
// decides: the keys the console gets, what is drawn (the cells that changed,
// every cell, or the too-small message), when the size probe goes out, and
// how the run ends.  It owns the next deadline; the link terminal (link/tty.h)
// waits until then or for input, and writes what output() gives.
//
// The rules:
// - Size.  A terminal that tells its size (TIOCGWINSZ, NAWS) is believed;
//   with `probe_size` (a board's pty, which may tell a wrong size) and on
//   links that tell none, the size is the screen's unless a size probe
//   answers smaller.  The probe goes out with the first frame and its answer
//   is taken for PROBE_WINDOW_MS; while the terminal is too small on such a
//   link it is sent again each window.
// - Too small.  While the terminal is smaller than the screen, the message
//   saying the size needed, the size it has and what to do shows instead of
//   the screen, keys are dropped but Ctrl-C, which ends the run with 130,
//   and a key still in the decoder when the screen comes back is dropped
//   too.  A terminal found too small at the start is asked once to resize
//   (xterm emulation only).
// - Time limits (TimeLimits below).  Activity is input the form acts on (a
//   frame that differs from the last); input the form does nothing with (a
//   NUL, a paste on the menu, an empty paste, a key past a full gap) does
//   not count, but any key takes a warning back.  The warning shows on the
//   last row over the screen, the cursor left where it is; at the end a
//   note there says the form closes, keys are dropped, and CLOSING_NOTE_MS
//   later the run ends with 3.
// - Drawing.  The keys decoded from what has arrived are all acted on, then
//   the screen is drawn once: only a frame that differs from the last drawn
//   is drawn, with only the cells that changed.  A frame put on view while
//   keys of the same input still wait is only kept, not compared or drawn.
//   Input that changes nothing costs no output; bells rung while keys wait
//   go out together, once.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "console/keys.h"
#include "console/profile.h"
#include "console/render.h"
#include "console/screen.h"
#include "console/terminal.h"

// Exit statuses of the ways a session ends besides signals (128 + N).
inline constexpr int STATUS_FAILED = FAILURE_STATUS;
inline constexpr int STATUS_TIME_UP = TIME_UP_STATUS;
inline constexpr int STATUS_HANG_UP = HANG_UP_STATUS;
inline constexpr int STATUS_INTERRUPTED = SIGNAL_STATUS + 2;  // Ctrl-C on the message, as SIGINT

// A size probe answers within this time, or the size stays as it is.
inline constexpr std::int64_t PROBE_WINDOW_MS = 2000;
// After a time limit's note is shown, the run ends this much later.
inline constexpr std::int64_t CLOSING_NOTE_MS = 3000;
// The notes of the time limits: no key for `idle_s` seconds, the time left
// run out.
std::string idle_note(int idle_s);
inline constexpr const char* TIME_UP_NOTE = "Your time is up: the form closes.";

// The words of `text` filled into lines of at most `width` (a longer word cut).
std::vector<std::string> fill_words(const std::string& text, int width);
// A warning comes this long before a limit runs out, or at half the limit
// when the limit is shorter than twice this.
inline constexpr std::int64_t WARNING_LEAD_MS = 60000;

// The time limits of a run, the same on the full screen and line by line:
// fed the time, the activity and the keys; what the front counts as
// activity is its own (the full screen: the form acting on input; lines:
// every key).
// - The idle limit: no activity for `idle_s` (0: none) ends the run.  The
//   time left: the run ends `time_left_s` (0: none) after it began.  When
//   both run out at once the note is the idle limit's.
// - A warning, once, before each runs out (WARNING_LEAD_MS, or half the
//   limit).  A key or activity takes a warning shown back and starts the
//   idle limit again; the idle limit warns again in the next quiet that
//   nears its end, the time left never again.  A warning due while another
//   shows takes its place.
class TimeLimits {
public:
    TimeLimits(int idle_s, std::int64_t time_left_s, std::int64_t now_ms);
    // The front's activity at `at_ms`: the idle limit starts again from then.
    void activity(std::int64_t at_ms);
    // A key at `now_ms`: with a warning shown, activity.
    void key(std::int64_t now_ms);
    // What is due by `now_ms` happens: a warning shows, or the run is to end.
    void tick(std::int64_t now_ms);
    // When tick() has something to do next; -1: nothing, or the run is to end.
    std::int64_t deadline() const;
    // The warning shown, or empty.
    const std::string& warning() const { return warning_; }
    // Why the run is to end (idle_note, TIME_UP_NOTE), or empty while it goes on.
    const std::string& note() const { return note_; }

private:
    std::int64_t idle_ms_;
    std::int64_t last_activity_;
    bool idle_warned_ = false;  // in this quiet
    std::int64_t time_left_ms_;
    std::int64_t time_up_ = -1;
    bool time_warned_ = false;
    std::string warning_;
    std::string note_;
};

// The size probe: the cursor to the far corner, where the terminal stops it,
// and two ways of asking where it is (CPR, and the BBS terminals' 255n).
// Each answer is a cursor-position report, CSI row ; column R.
inline constexpr const char* SIZE_PROBE = "\x1b[999;999H\x1b[6n\x1b[255n";

struct SessionSettings {
    Profile profile{};
    KeyOptions keys{};
    int idle_timeout_s = 0;        // 0: no idle limit
    std::int64_t time_left_s = 0;  // 0: no limit
    bool probe_size = false;       // the size is the screen's unless a probe answers smaller
    bool paste = false;            // bracketed paste is turned on with the first frame
    // Nothing is sent (no frame, no probe) until the far end has told what
    // it was asked (peer_settled()) or this many ms have passed: a telnet
    // peer's terminal type and size.  0: no wait.
    std::int64_t await_peer_ms = 0;
};

// What the session has decided to send; output() sends it and clears it.
struct Decisions {
    enum class Draw : std::uint8_t { NONE, CHANGED, WHOLE, TOO_SMALL };
    Draw draw = Draw::NONE;
    bool probe = false;           // the size probe
    bool ask_resize = false;      // the request to resize to the screen's size
    bool bell = false;
    bool set_up = false;          // the link's set-up (bracketed paste), before the first frame
};

class LinkSession {
public:
    LinkSession(const SessionSettings& settings, std::int64_t now_ms);

    // --- events in ---
    // Data bytes from the link that arrived at `now_ms`.
    void input(std::string_view bytes, std::int64_t now_ms);
    // The time is `now_ms`: what is due by then happens.
    void tick(std::int64_t now_ms);
    // The terminal says its size (0 and 0: it will not say): believed unless
    // the size comes from the probe.  The screen is drawn whole.
    void told_size(int cols, int rows);
    // The far end told its size (NAWS): believed from now on, with no probe.
    void peer_size(int cols, int rows);
    // The far end has answered what it was asked at the start.
    void peer_settled(std::int64_t now_ms);
    // The terminal may have lost what it showed (a stop, a resize at the
    // same size): drawn whole.
    void redraw();
    // The console's frame, put on view at the next output(); one that
    // differs from the last is the form acting on the input that came last.
    void frame(const std::uint8_t* video, const CursorState& cursor);
    void bell() { pending_.bell = true; }
    // The run ends with `status` (a signal, a hang-up, a failed read).
    void end(int status, std::string why);
    // Another output profile (the terminal's type learnt over telnet): the
    // screen is drawn whole with it.  Before the first frame only.
    void use_profile(const Profile& profile, bool cp437_input, bool paste);

    // --- decisions out ---
    bool has_key() const { return !keys_.empty(); }
    // Whether keys of the input being acted on still wait: frames are kept,
    // nothing is drawn.
    bool batching() const { return !keys_.empty(); }
    // Whether output() is due before the next key: the input acted on.
    bool output_due() const { return !batching(); }
    int next_key();
    bool ended() const { return status_ >= 0; }
    int status() const { return status_; }
    const std::string& why() const { return why_; }
    // When tick() has something to do next, in ms; -1: nothing is due.
    std::int64_t deadline() const;
    // The part of it that is a key's: when the key in the decoder (a lone
    // Esc, an unfinished sequence) ends its quiet; -1: none is waiting.
    std::int64_t key_deadline() const { return decoder_.deadline(); }
    // What output() would send now.
    const Decisions& pending() const { return pending_; }
    // Appends what is due (set-up, probe, resize request, the frame or the
    // message, the bell) and clears it.
    void output(std::string& out);
    // Appends the bytes that give the screen back, with the set-up undone;
    // anything still due is sent first.  The session draws nothing after.
    void leave(std::string& out);
    // The set-up's undo and the give-back as a crash sends them.
    std::string crash_bytes() const;

    int cols() const { return cols_; }
    int rows() const { return rows_; }
    bool too_small() const { return too_small_; }
    const std::string& note() const { return note_; }
    const std::string& warning() const { return limits_.warning(); }

private:
    void set_size(int cols, int rows);
    void send_probe(std::int64_t now_ms);
    void take_codes(std::int64_t now_ms);
    void key_came(std::int64_t now_ms);
    void redraw_note();
    void want_draw(Decisions::Draw d);
    void compare(const std::uint8_t* video, const CursorState& cursor);

    SessionSettings settings_;
    Renderer renderer_;
    KeyDecoder decoder_;
    std::vector<int> decoded_;
    std::deque<int> keys_;
    Decisions pending_;
    bool set_up_sent_ = false;

    Screen video_{};  // the last frame compared: what the next draw shows
    CursorState cursor_{1, 1, false};
    bool have_frame_ = false;
    Screen kept_video_{};  // the last frame put on view while keys waited
    CursorState kept_cursor_{1, 1, false};
    bool have_kept_ = false;
    std::int64_t input_at_;  // when the input last acted on arrived
    bool message_shown_ = false;

    int cols_ = SCREEN_COLS;
    int rows_ = SCREEN_ROWS;
    bool too_small_ = false;
    bool may_ask_ = true;  // the start: a too-small size found now asks once
    bool small_at_start_ = false;  // the size found at the start was too small

    std::int64_t await_until_ = -1;  // nothing is sent before then (-1: no wait)
    std::int64_t probe_until_ = -1;  // reports taken until then (-1: no probe out)
    std::int64_t next_probe_ = -1;   // a probe is sent again then

    TimeLimits limits_;
    std::string note_;
    std::int64_t close_at_ = -1;

    int status_ = -1;
    std::string why_;
};
