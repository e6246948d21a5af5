// talapply: the TALVERIMOND application form.
//
// Takes no arguments (and ignores any).  The form runs on the terminal of
// standard input and output and saves the application file in the current
// directory.  An error line is written on standard error only after the
// terminal has been given back, so that it stands below the last screen.
#include <fcntl.h>

#include <cstdio>
#include <string>

#include "app/run.h"
#include "console/console.h"
#include "console/tty.h"

int main() {
    RunEnd end;
    try {
        TtyTerminal tty(0, 1);
        Console con(tty);
        end = run(con, AT_FDCWD);
    } catch (const TtyError& e) {
        end = RunEnd{1, std::string("talapply: ") + e.what() + "\n"};
    } catch (const TerminalClosed& e) {
        end = RunEnd{e.status, ""};
    }
    std::fputs(end.error.c_str(), stderr);
    return end.status;
}
