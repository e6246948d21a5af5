// SPDX-License-Identifier: MIT
// Line by line: the console's other front, for screen readers, braille
// lines and terminals that cannot move a cursor.
//
// A LineLink says lines of plain text and asks questions whose answers are
// typed as lines; the application types those answers into the console's
// screen memory itself.  What a link sends is plain text only: the glyphs of
// what it is given, its line ends (CR LF on a remote link, LF on a local
// terminal, whose own output settings may add the CR) and the bell; never an
// escape sequence or another control byte.
//
// The real link (LineTty) serves the three links of link/tty.h alike:
// talapply reads the keys one by one, edits the line and echoes it itself
// (LineEditor); a local terminal is set to deliver each key at once without
// its own echo, its signal keys kept, for the run and put back after.  Every
// key is activity for the idle limit (link/session.h's TimeLimits); a
// warning is a line of its own, after which the question and what was typed
// of its answer are shown again.  A character code page 437 lacks is named
// on a line at once, and the question asked again for the whole answer.
// Idle limit, time left, hang-up and signals end the run as they do for the
// full screen (TerminalClosed with the same statuses), a time limit after a
// line that says so; a stop gives the terminal back until the run is
// continued, and the question is then asked again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/failure.h"
#include "link/tty.h"

class LineLink {
public:
    virtual ~LineLink() = default;

    // Says one line: `text` is character bytes of code page 437, each shown
    // as its glyph (none is taken as a control code), then the line end.
    virtual void say(std::string_view text) = 0;

    // Asks: `prompt` (as say shows text) and, after one that is not empty,
    // a blank; no line end.  Then
    // it waits for the answer's line and gives it as code page 437
    // character bytes, without its line end.  Throws TerminalClosed.
    virtual std::string ask(std::string_view prompt) = 0;

    // Rings the bell.
    virtual void bell() = 0;
};

// The line editing of a link that echoes itself, as pure rules: PC key
// codes in (console/keys.h), the line and its echo out.  Enter (13) and
// Ctrl-J (10) end the line; Backspace (8) and the Left arrow erase the last
// character, Ctrl-W the word before the end (and the blanks after it),
// Ctrl-U the whole line, each erased character that was echoed echoed as
// BS, blank, BS; other extended keys are dropped; KEY_NO_GLYPH (a character
// code page 437 lacks) empties the line, unechoed, and refuses it; any other
// code is a character of the line, echoed as its glyph when it is printable
// and not at all when it is a control code.  A line keeps at most
// LINE_MAX_CHARS characters; more are dropped.
inline constexpr std::size_t LINE_MAX_CHARS = 1000;

struct LineEditor {
    enum class Fed : std::uint8_t { MORE, ENDED, REFUSED };

    Charset charset = Charset::UTF8;  // how the echo is sent
    std::string line;                 // the characters so far
    bool extended = false;            // a 0 came: its scan code is next

    // Feeds one code; appends its echo to `echo`.  ENDED: `line` holds the
    // line (the caller clears it for the next).
    Fed feed(int code, std::string& echo);
    // Appends to `echo` what shows the line again after other output.
    void show(std::string& echo) const;

private:
    void erase(std::size_t n, std::string& echo);
};

// Appends character byte `b` as the charset sends it: its glyph in UTF-8, or
// the one byte a code page 437 terminal is sent.
void append_shown(std::string& out, unsigned char b, Charset charset);

struct LineTtyState;

class LineTty : public LineLink {
public:
    // Takes over the link of `settings` (transport, descriptors, charset,
    // input code page, Esc quiet, idle limit, time left; the size and the
    // emulation mean nothing here).  Fails, with nothing sent and nothing
    // changed, when a descriptor cannot be used or, for TERMINAL, is not a
    // terminal or its settings cannot be read.
    static Failure open(const TerminalSettings& settings, std::unique_ptr<LineTty>& link);

    ~LineTty() override;
    LineTty(const LineTty&) = delete;
    LineTty& operator=(const LineTty&) = delete;

    void say(std::string_view text) override;
    std::string ask(std::string_view prompt) override;
    void bell() override;

private:
    explicit LineTty(std::unique_ptr<LineTtyState> state);
    std::unique_ptr<LineTtyState> state_;
};
