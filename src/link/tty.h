// SPDX-License-Identifier: MIT
// The link terminal: an ECMA-48 terminal at the far end of a link, which
// may be a terminal (pty), plain descriptors (pipes, a board's standard I/O,
// inetd) or a raw telnet socket.
//
// The rules of the run on it (size, the too-small message, time limits, the
// size probe, what is drawn when) are the link session's (link/
// session.h); this is its I/O: the descriptors, termios, the wait for input,
// signals and time, the writes, and the give-back.  One loop serves the
// three links (Transport): a terminal driven over termios; plain
// descriptors that know no termios and no window size; and a raw telnet
// socket, a plain descriptor with the telnet layer (link/telnet.h)
// between the bytes and the session, which asks the far end for its
// terminal type and window size.
//
// Opening takes the link over and destruction gives it back on every path.
// Each change is made with its undo pushed on one list (link/link.h),
// which a leave, a stop and a crash replay: raw mode (a terminal only),
// output non-blocking, the input waiting discarded (so that nothing typed or
// pasted reaches the shell), and the screen given back (bracketed paste and
// line wrap as before, colours reset, the cursor shown in the terminal's
// own shape, the last screen left in view and the prompt on a fresh line
// below it).  Signals are only recorded by their handlers; the loop acts on
// them.  One LinkTerminal at a time.
//
// A hang-up (end of input, a link reset, SIGHUP, SIGPIPE, or output that
// cannot progress for about a second) ends the run within a second with 129.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/failure.h"
#include "console/keys.h"
#include "console/profile.h"
#include "console/terminal.h"
#include "link/link.h"
#include "link/session.h"

// The quiet before a lone Esc counts on a remote link (SSH, door, stream,
// telnet), for KeyOptions::esc_quiet_ms.  Measured over `ssh -tt` on
// loopback, the bytes of an arrow key arrive in one read; across a real
// network a key's sequence is split when a segment is lost, and TCP's
// retransmission then holds its rest back for at least the minimum
// retransmission time-out (200 ms on Linux) plus a round trip.  300 ms keeps
// an arrow split that way (and one split 250 ms apart) an arrow, and a bare
// Esc still answers within a third of a second.
inline constexpr std::int64_t REMOTE_ESC_QUIET_MS = 300;

// A telnet peer has this long to tell its terminal type and window size
// before the first frame goes out without them.
inline constexpr std::int64_t TELNET_ANSWER_MS = 1000;

struct LinkState;

class LinkTerminal : public Terminal {
public:
    // Takes over the link of `settings` into `link`.  Fails, with nothing
    // sent and nothing changed, when a descriptor cannot be used; for
    // TERMINAL also when either is not a terminal, TERM is dumb or not set
    // (asked only without `probe_size`), or the terminal's settings cannot
    // be read.
    static Failure open(const TerminalSettings& settings, std::unique_ptr<LinkTerminal>& link);

    ~LinkTerminal() override;
    LinkTerminal(const LinkTerminal&) = delete;
    LinkTerminal& operator=(const LinkTerminal&) = delete;

    // Drawn at once where it differs from the last frame drawn (the link
    // session's drawing rule); nothing is sent for one like it.  Throws TerminalClosed with 129 when the link has hung up
    // (the terminal is given back first, as far as it still can be).
    void present(const std::uint8_t* video, const CursorState& cursor) override;
    // Throws TerminalClosed, the terminal given back first: 128 + the signal
    // after a signal that ends the process (SIGPIPE and SIGHUP are hang-ups),
    // 130 after Ctrl-C on the too-small message, 129 on a hang-up, 3 when a
    // time limit ran out, 1 on a read error.
    int key() override;
    void bell() override;

private:
    explicit LinkTerminal(std::unique_ptr<LinkState> state);
    std::unique_ptr<LinkState> state_;
};
