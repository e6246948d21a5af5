// The real terminal: an ECMA-48/xterm terminal driven over termios.
//
// Opening takes the terminal over (raw mode, no alternate screen) and
// destruction gives it back on every path: settings restored, colours reset,
// cursor shown in the terminal's own shape, the last screen left in view and
// the shell's prompt on a fresh line below it.  Signals are only recorded by
// their handlers (console/signals.h); key() acts on them.  One TtyTerminal
// at a time.
//
// On a terminal at least the screen's size the screen stands at the top
// left; on a smaller one a message says the size needed and the size it has,
// until the terminal is large enough again and the screen is drawn back
// whole.
#pragma once

#include <memory>

#include "console/failure.h"
#include "console/terminal.h"

struct TtyState;

class TtyTerminal : public Terminal {
public:
    // Takes over the terminal of in_fd and out_fd into `tty`.  Fails, with
    // nothing sent and nothing changed, when either is not a terminal, TERM
    // is dumb or not set, or the terminal's settings cannot be read.
    static Failure open(int in_fd, int out_fd, std::unique_ptr<TtyTerminal>& tty);

    ~TtyTerminal() override;
    TtyTerminal(const TtyTerminal&) = delete;
    TtyTerminal& operator=(const TtyTerminal&) = delete;

    void present(const std::uint8_t* video, const CursorState& cursor) override;
    // Throws TerminalClosed with 128 + the signal after SIGTERM, SIGHUP,
    // SIGQUIT or SIGINT, and with 1 at the end of input or a read error; the
    // terminal is given back first.
    int key() override;
    void bell() override;

private:
    explicit TtyTerminal(std::unique_ptr<TtyState> state);
    std::unique_ptr<TtyState> state_;
};
