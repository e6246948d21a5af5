// The real terminal: an ECMA-48 terminal at the far end of a link.
//
// Three links (Transport): a terminal driven over termios; plain descriptors
// (pipes, a board's standard I/O, inetd) that know no termios and no window
// size; and a raw telnet socket, which is a plain descriptor with the telnet
// layer (console/telnet.h) between the bytes and the link.  One loop serves
// all three.
//
// Opening takes the link over and destruction gives it back on every path,
// one set-up and its undo: raw mode (a terminal only), output non-blocking,
// bracketed paste on (a terminal, or an xterm emulation on any link), and
// the renderer's own set-up (line wrap off where the emulation needs it); and
// back: paste and wrap as before, colours reset, cursor shown in the terminal's own shape, the last
// screen left in view and the prompt on a fresh line below it, input still
// waiting discarded (so that nothing typed or pasted reaches the shell),
// file status flags and settings as they were.  Signals are only recorded by
// their handlers (console/signals.h); key() acts on them.  One TtyTerminal
// at a time.
//
// On a terminal at least the screen's size the screen stands at the top
// left; on a smaller one a message says the size needed, the size it has and
// what to do, until the terminal is large enough again and the screen is
// drawn back whole.  While it shows, keys are dropped, except Ctrl-C, which
// ends the run as SIGINT does.  A terminal found smaller at the start is
// asked once to resize itself (xterm emulation only).  The size of a
// terminal comes from the terminal itself; with `probe_size` (door mode,
// where a board's pty may tell a wrong size) and on the other links it is
// the screen's size unless a size probe answers smaller.
//
// Time limits (idle, time left): a line on the last row says the form
// closes, and about three seconds later key() ends the run with status 3.
// A hang-up (end of input, a link reset, SIGHUP, SIGPIPE, or output that
// cannot progress for about a second) ends it within a second with 129.
#pragma once

#include <cstdint>
#include <memory>

#include "console/failure.h"
#include "console/keys.h"
#include "console/profile.h"
#include "console/terminal.h"

// The quiet before a lone Esc counts on a remote link (SSH, door, stream,
// telnet), for KeyOptions::esc_quiet_ms.  Measured over `ssh -tt` on
// loopback, the bytes of an arrow key arrive in one read; across a real
// network a key's sequence is split when a segment is lost, and TCP's
// retransmission then holds its rest back for at least the minimum
// retransmission time-out (200 ms on Linux) plus a round trip.  300 ms keeps
// an arrow split that way (and one split 250 ms apart) an arrow, and a bare
// Esc still answers within a third of a second.
inline constexpr std::int64_t REMOTE_ESC_QUIET_MS = 300;

enum class Transport {
    TERMINAL,  // a terminal (pty): termios raw mode, size from TIOCGWINSZ and SIGWINCH
    STREAM,    // plain descriptors (pipes, a board's standard I/O, inetd): no termios
    TELNET,    // a raw telnet socket: STREAM plus the telnet filter (src/console/telnet.h)
};

struct TerminalSettings {
    Transport transport = Transport::TERMINAL;
    int in_fd = 0;
    int out_fd = 1;
    Profile profile{};             // emulation x charset (+REP)
    KeyOptions keys{};             // Esc quiet, cp437 input
    int idle_timeout_s = 0;        // 0: no idle limit
    std::int64_t time_left_s = 0;  // 0: no limit (a drop file's time left)
    bool probe_size = false;       // door and stream modes: 80x25 unless a size probe answers smaller
};

struct TtyState;

class TtyTerminal : public Terminal {
public:
    // Takes over the link of `settings` into `tty`.  Fails, with nothing sent
    // and nothing changed, when a descriptor cannot be used; for TERMINAL
    // also when either is not a terminal, TERM is dumb or not set (asked
    // only without `probe_size`), or the terminal's settings cannot be read.
    static Failure open(const TerminalSettings& settings, std::unique_ptr<TtyTerminal>& tty);
    // The local form: TERMINAL on in_fd and out_fd with the defaults.
    static Failure open(int in_fd, int out_fd, std::unique_ptr<TtyTerminal>& tty);

    ~TtyTerminal() override;
    TtyTerminal(const TtyTerminal&) = delete;
    TtyTerminal& operator=(const TtyTerminal&) = delete;

    // Throws TerminalClosed with 129 when the link has hung up (the terminal
    // is given back first, as far as it still can be).
    void present(const std::uint8_t* video, const CursorState& cursor) override;
    // Throws TerminalClosed, the terminal given back first: 128 + the signal
    // after a signal that ends the process (SIGPIPE and SIGHUP are hang-ups),
    // 130 after Ctrl-C on the too-small message, 129 on a hang-up, 3 when a
    // time limit ran out, 1 on a read error.
    int key() override;
    void bell() override;

private:
    explicit TtyTerminal(std::unique_ptr<TtyState> state);
    std::unique_ptr<TtyState> state_;
};
