// The one error convention of both programs.
//
// A step that can fail returns a Failure: empty when it succeeded, else the
// prefix and the text of the line that reports it.  Values come back through
// reference parameters.  Only main() turns a Failure into a line on standard
// error (line() gives it, line end included) and an exit status.
#pragma once

#include <string>
#include <utility>

struct Failure {
    std::string prefix;  // what failed: "Error:", "talread: FILE", ...
    std::string text;    // why: the system's error text or a sentence
    int status = 1;      // the exit status it ends the program with

    Failure() = default;
    Failure(std::string prefix_, std::string text_, int status_ = 1)
        : prefix(std::move(prefix_)), text(std::move(text_)), status(status_) {}

    // True when the step failed.
    explicit operator bool() const { return !text.empty(); }

    // "prefix: text\n", as perror writes it.
    std::string line() const { return prefix + ": " + text + "\n"; }
};
