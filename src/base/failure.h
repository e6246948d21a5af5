// SPDX-License-Identifier: MIT
// How a step of either program reports that it failed, and the exit statuses.
//
// A step that can fail returns a Failure: empty when it succeeded, else the
// prefix and the text of the line that reports it.  Values come back through
// reference parameters.  Only main() turns a Failure into a line on standard
// error (line() gives it, line end included) and an exit status.
#pragma once

#include <string>
#include <utility>

// Exit statuses besides 0 (success).
inline constexpr int FAILURE_STATUS = 1;   // a step failed: a Failure's own
inline constexpr int USAGE_STATUS = 2;     // the command line: an unknown option, a bad value
inline constexpr int TIME_UP_STATUS = 3;   // the time a run was given ran out
inline constexpr int SIGNAL_STATUS = 128;  // plus N: ended by signal N
inline constexpr int HANG_UP_STATUS = SIGNAL_STATUS + 1;  // as SIGHUP: the link went away

struct Failure {
    std::string prefix;  // what failed: "Error:", "talread: FILE", ...
    std::string text;    // why: the system's error text or a sentence
    int status = FAILURE_STATUS;  // the exit status it ends the program with

    Failure() = default;
    Failure(std::string prefix_, std::string text_, int status_ = FAILURE_STATUS)
        : prefix(std::move(prefix_)), text(std::move(text_)), status(status_) {}

    // True when the step failed.
    explicit operator bool() const { return !text.empty(); }

    // "prefix: text\n", as perror writes it.
    std::string line() const { return prefix + ": " + text + "\n"; }
};
