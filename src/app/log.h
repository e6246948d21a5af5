// SPDX-License-Identifier: MIT
// The sysop's log: one line per session, and one for each event of note
// (the notify command's failure or time limit).
//
// A line is a word saying what it is about and KEY=VALUE fields, so that a
// script can split it: a value of letters, digits and ._/:@+-,= stands as it
// is, any other (blanks, quotes, an empty value) in double quotes with " and
// \ escaped by a \, and control bytes (C1 ones too) and bytes that are not
// UTF-8 as \xNN, so that every line is UTF-8 text a terminal shows as it is.  Syslog (the daemon facility's
// "talapply" with the process id, level info; journald takes it) is given
// the line as it is; a file or standard error gets it after the time (UTC)
// and "talapply[PID]:", one write(2) per line, so that lines of runs at once
// never mix.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/options.h"
#include "base/failure.h"

struct Log {
    LogTo to = LogTo::NONE;
    int fd = -1;  // FILE and STDERR: where the lines go

    Log() = default;
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;
    ~Log();
};

// Opens the log: a FILE is created if missing (mode 0600, never through a
// symbolic link) and appended to; SYSLOG is opened for the process.  The
// Failure names the file.
Failure open_log(LogTo to, const std::string& file, Log& log);

// A log that writes to descriptor `fd` (standard error, a pipe), not owned.
void log_to_fd(Log& log, int fd);

using LogFields = std::vector<std::pair<std::string, std::string>>;

// "WHAT KEY=VALUE ...", the values quoted where they need to be.
std::string log_text(std::string_view what, const LogFields& fields);

// Writes one line (log_text's) to the log; nothing when it is NONE.  Safe in
// a child process after fork().
void log_line(const Log& log, const std::string& text);

// The time `t` (seconds since the epoch) as 2026-12-25T19:32:01Z.
std::string utc_time(long long t);

// Sets the process's title, as ps(1) and top(1) show it, to `title` (cut to
// the room the command line had).  `argv` is main's; it is never read again
// after the first call.
void set_process_title(int argc, char** argv, const std::string& title);
