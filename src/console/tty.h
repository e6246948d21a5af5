// The real terminal: an ECMA-48/xterm terminal driven over termios.
//
// Construction takes the terminal over (raw mode, no alternate screen) and
// destruction gives it back on every path: settings restored, colours reset,
// cursor shown in the terminal's own shape, the last screen left in view and
// the shell's prompt on a fresh line below it.  Signals are only recorded by
// their handlers; key() acts on them.
#pragma once

#include <stdexcept>

#include "console/terminal.h"

// The terminal cannot be used: not a terminal, or TERM=dumb.  what() is one
// line fit for standard error.
struct TtyError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class TtyTerminal : public Terminal {
public:
    TtyTerminal(int in_fd, int out_fd);
    ~TtyTerminal() override;
    TtyTerminal(const TtyTerminal&) = delete;
    TtyTerminal& operator=(const TtyTerminal&) = delete;

    void present(const std::uint8_t* video, const CursorState& cursor) override;
    int key() override;  // throws TerminalClosed with 128 + signal on SIGTERM, SIGHUP, SIGQUIT
    void bell() override;

private:
    struct State;
    State* state_;
};
