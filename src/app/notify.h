// The notify command: tells the group that an application came in.
//
// The command is the sysop's, run through /bin/sh -c exactly as given; what
// the applicant typed reaches it only through its environment, never inside
// the command line:
//   APP_FILE  the application file's absolute path
//   HANDLE    the handle as typed, in UTF-8
//   ROLE      musician, coder, artist or dist
//   COMPLETE  1 when the file holds both forms, 0 when only the general form
// It runs detached (its own session, standard input and output on
// /dev/null, none of the program's other descriptors), so it can neither
// delay nor fail the form nor hold the caller's link open.  Its standard
// error is `log_fd`, or /dev/null when that is -1; a command that cannot be
// started or that ends with a status other than 0 is reported there in one
// line.
#pragma once

#include <string>

#include "console/failure.h"

struct NotifyInfo {
    std::string app_file;  // absolute path
    std::string handle;    // UTF-8
    std::string role;      // musician | coder | artist | dist
    bool complete = false;
};

// Starts `command` detached and returns once it is on its way (two forks,
// the first reaped at once).  Fails only when no process can be made.
Failure notify(const std::string& command, const NotifyInfo& info, int log_fd);

// Whether standard error is a place to log to while the form runs on
// `in_fd` and `out_fd`: not the caller's terminal or link itself.
bool stderr_apart(int in_fd, int out_fd);
