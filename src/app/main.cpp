// talapply: the TALVERIMOND application form.
//
// Takes no arguments (and ignores any).  The form runs on the terminal of
// standard input and output and saves the application file in the current
// directory.  An error line is written on standard error only after the
// terminal has been given back, so that it stands below the last screen.
#include <fcntl.h>

#include <cstdio>

#include "app/run.h"
#include "console/console.h"
#include "console/failure.h"
#include "console/tty.h"

int main() {
    Failure failure;
    try {
        TtyTerminal tty(0, 1);
        Console con(tty);
        failure = run(con, AT_FDCWD);
    } catch (const TtyError& e) {
        failure = Failure("talapply", e.what());
    } catch (const TerminalClosed& e) {
        return e.status;
    }
    if (!failure) return 0;
    std::fputs(failure.line().c_str(), stderr);
    return failure.status;
}
