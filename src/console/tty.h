// The real terminal: an ECMA-48/xterm terminal driven over termios.
//
// Construction takes the terminal over (raw mode, no alternate screen) and
// destruction gives it back on every path: settings restored, colours reset,
// cursor shown in the terminal's own shape, the last screen left in view and
// the shell's prompt on a fresh line below it.  Signals are only recorded by
// their handlers; key() acts on them.  One TtyTerminal at a time.
//
// On a terminal larger than 80x25 the screen stands at the top left; on a
// smaller one a message says the size needed and the size it has, until the
// terminal is large enough again and the screen is drawn back whole.
#pragma once

#include <memory>
#include <stdexcept>

#include "console/terminal.h"

// The terminal cannot be used: not a terminal, or TERM=dumb.  what() is one
// line fit for standard error.
struct TtyError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct TtyState;

class TtyTerminal : public Terminal {
public:
    TtyTerminal(int in_fd, int out_fd);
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
    std::unique_ptr<TtyState> state_;
};
