// SPDX-License-Identifier: MIT
// The notify command: tells the group that an application came in.
//
// The command is the sysop's, run through /bin/sh -c exactly as given; what
// the applicant typed reaches it only through its environment, never inside
// the command line.  Its environment is fixed, nothing of the caller's or of
// talapply's own (a caller may choose LC_ALL or TERM over SSH or telnet):
//   APP_FILE  the application file's absolute path
//   HANDLE    the handle as typed, in UTF-8
//   ROLE      musician, coder, artist or dist
//   COMPLETE  1 when the file holds both forms, 0 when only the general form
//   PATH      /usr/bin:/bin
//   HOME      the home directory of the user talapply runs as ("/" if none)
//   LANG      C.UTF-8
// It runs in "/" with umask 077, detached: its own session and process group,
// standard input and output on /dev/null, standard error on the log's
// descriptor where the log is standard error (else /dev/null), none of the
// program's other descriptors.  So it can neither delay nor fail the form
// nor hold the caller's link open.  A watcher process waits for it: when the
// command, or anything it left running in its process group, is still there
// after the time limit, the group gets SIGTERM and, two seconds later,
// SIGKILL.  A command that cannot be started, that ends with a status other
// than 0 or by a signal, or that ran out of time is one line in the log:
//   notify result=failed status=3 file=...
//   notify result=failed signal=9 file=...
//   notify result=timeout seconds=30 file=...
#pragma once

#include <string>

#include "app/log.h"
#include "base/failure.h"

struct NotifyInfo {
    std::string app_file;  // absolute path
    std::string handle;    // UTF-8
    std::string role;      // musician | coder | artist | dist
    bool complete = false;
};

// The environment the command is given, as NAME=VALUE entries.
std::vector<std::string> notify_environment(const NotifyInfo& info);

// Starts `command` detached, limited to `timeout_s` seconds, and returns once
// it is on its way (two forks, the first reaped at once).  Fails only when no
// process can be made.
Failure notify(const std::string& command, const NotifyInfo& info, int timeout_s, const Log& log);

// Whether standard error is a place to log to while the form runs on
// `in_fd` and `out_fd`: not the caller's terminal or link itself.
bool stderr_apart(int in_fd, int out_fd);
