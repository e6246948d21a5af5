// SPDX-License-Identifier: MIT
// The colour text console the application is written against, of the size
// in console/screen.h.
//
// Names and rules are those of a PC console library: screen memory of
// SCREEN_BYTES bytes (character, attribute per cell, row by row), one cursor,
// a current attribute, key input that gives extended keys as 0 then the scan
// code, and output, line input and formatted output at the cursor.  Positions
// are 1-based, column first.  The console reports no errors: a position off the
// screen is ignored and input beyond a field's limit is dropped.
//
// A Console owns no terminal; it is handed one, so each test builds its own.
#pragma once

#include <cstdint>
#include <span>

#include "console/screen.h"
#include "console/terminal.h"

class Console {
public:
    explicit Console(Terminal& terminal);

    // Screen memory.  The application writes it whole and reads it back;
    // writing it leaves the cursor and the colours alone.
    std::uint8_t* screen() { return video_; }
    const std::uint8_t* screen() const { return video_; }

    // Attribute bits 0-3 and 7 become those of c; bits 4-6 stay.
    void textcolor(int c);
    // Attribute bits 4-6 become bits 0-2 of c; the rest stays.
    void textbackground(int c);
    // Cursor to column x (1 to SCREEN_COLS), row y (1 to SCREEN_ROWS); any
    // other value leaves it.
    void gotoxy(unsigned char x, unsigned char y);

    // Next key code 0-255, without echo; the screen is on view while it waits.
    // Pasted text (KEY_PASTED, console/keys.h) is never a key here: it is
    // dropped, so a paste never acts on a menu; so is KEY_NO_GLYPH.
    int getch();

    // Writes one code at the cursor: 7 rings the bell; 8 moves one column left
    // unless in column 1, erasing nothing; 10 moves one row down, same column;
    // 13 moves to column 1; any other code is stored with the current
    // attribute and the cursor moves right, past the last column to column 1
    // of the next row.  Below the last row the screen scrolls up a row, the
    // new bottom row blank in the current attribute.
    void putch(int c);

    // Writes `text` with putch.
    void cputs(const char* text);

    // Formats as printf does and writes the result with putch.  Returns the
    // number of characters written.
    int cprintf(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Line input.  buffer[0] is the limit byte.  13 ends input; 8 or the Left
    // arrow erases the last character, if any, by writing 8, blank, 8; other
    // extended keys are ignored; any other code is written with putch and
    // stored while fewer than limit - 1 are stored and the buffer has room
    // for it with the count and the zero byte, else dropped silently.
    // KEY_NO_GLYPH, a character the screen cannot hold, rings the bell.
    // A pasted character is written and stored as any other character (a
    // control code among them as a blank), so a paste stays in its field.
    // Then buffer[1] holds the count and the text runs from buffer[2] to a
    // zero byte; the result points at buffer[2].  The buffer holds 3 bytes
    // at least.
    char* cgets(std::span<char> buffer);

    // Hides the cursor (sets 0x30 in its shape's start line) / shows it from
    // start line 12 of the cell, whatever shape it had.  The terminal shows a
    // visible cursor as an underline, so no end line is kept.
    void cursoff();
    void curson();

    int wherex() const { return x_; }
    int wherey() const { return y_; }
    std::uint8_t attribute() const { return attr_; }
    bool cursor_visible() const { return (cursor_start_ & 0x20) == 0; }
    std::uint8_t cursor_start() const { return cursor_start_; }

    // Puts the screen on view now (the run does so once more as it ends).
    void present();

private:
    // The next code as the terminal gives it, KEY_PASTED kept.
    int next_code();
    void scroll_up();

    Terminal& terminal_;
    std::uint8_t video_[SCREEN_BYTES];
    int x_ = 1;
    int y_ = 1;
    std::uint8_t attr_ = 0x07;
    std::uint8_t cursor_start_ = 6;
};
