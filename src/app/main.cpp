// talapply: the TALVERIMOND application form.
//
// Takes no arguments (and ignores any).  The form runs on the terminal of
// standard input and output and saves the application file in the current
// directory.  An error line is written on standard error only after the
// terminal has been given back, so that it stands below the last screen.
#include <fcntl.h>

#include <cstdio>
#include <memory>

#include "app/run.h"
#include "console/console.h"
#include "console/failure.h"
#include "console/tty.h"

int main() {
    std::unique_ptr<TtyTerminal> tty;
    if (const Failure f = TtyTerminal::open(0, 1, tty)) {
        std::fputs(f.line().c_str(), stderr);
        return f.status;
    }
    Failure failure;
    try {
        Console con(*tty);
        failure = run(con, AT_FDCWD);
    } catch (const TerminalClosed& e) {
        return e.status;
    }
    tty.reset();  // given back before the error line
    if (!failure) return 0;
    std::fputs(failure.line().c_str(), stderr);
    return failure.status;
}
