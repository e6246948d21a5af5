// SPDX-License-Identifier: MIT
// The key decoder: terminal input bytes to PC key codes.
//
// Pure: it is fed bytes and the time they arrived, and owns no file or clock.
// It gives the codes a PC keyboard would:
// - printable ASCII as itself; Tab 9; DEL and BS as 8 (Backspace); other
//   control bytes as themselves; NUL as 0 then 3 (Ctrl-2 on a PC);
// - CR as 13 (Enter) at once, and an LF or NUL that follows a CR within the
//   quiet is swallowed, so CR, CR LF and CR NUL are each one Enter; an LF on
//   its own is 10 (Ctrl-J);
// - a character above ASCII as its code page 437 byte, KEY_NO_GLYPH when code
//   page 437 has none (in a paste: nothing).  With `cp437_input` every byte 0x80-0xFF is that character.
//   Otherwise the input is UTF-8, and a byte that is no part of a well-formed
//   UTF-8 character (a terminal left in Latin-1) is read as the Latin-1
//   character it is: "ü" sent as 0xFC still gives 0x81.  A lead byte followed
//   by a byte that cannot continue it is one Latin-1 character, and that byte
//   is read afresh;
// - a lone Esc as 27 once the quiet has passed after it; Esc Esc gives 27 at
//   the second Esc (pressing Esc twice acts at once), the second waiting as
//   the first did;
// - the extended keys (arrows, Home, End, PgUp, PgDn, Insert, Delete,
//   F1-F12) as 0 followed by their scan code;
// - Alt and a key (Esc and the key within the quiet) as on a PC: Alt and a
//   letter, digit, - or = as 0 followed by the PC's Alt scan code (Alt+Q..P
//   16-25, Alt+A..L 30-38, Alt+Z..M 44-50, Alt+1..9, 0 120-129, Alt+- 130,
//   Alt+= 131; upper and lower case alike).  Alt and any other printable
//   character, ASCII or not, gives nothing, as a PC's keyboard gives none.
//   Esc [ and Esc O within the quiet always begin a sequence; an Esc O (or
//   Esc P, Esc X) left alone by the quiet is Alt and that letter.  Esc and a
//   control byte is the Esc key: 27 at once, then the byte;
// - any other escape sequence, and terminal strings (Esc ], Esc P, ... up to
//   BEL or Esc \), swallowed whole.  An unfinished one is dropped once the
//   quiet has passed after its last byte.
//
// Bracketed paste: the text between Esc [ 200 ~ and Esc [ 201 ~ comes out as
// the codes of its characters (read as above) with KEY_PASTED set.  Inside a
// paste, CR, LF and CR LF and Tab each give one blank (0x20 | KEY_PASTED);
// other control bytes, escape sequences other than the end marker, and an Esc
// before any other byte are dropped (the byte after such an Esc is read as
// pasted text).  The quiet does not end a paste.  Only the first PASTE_LIMIT
// bytes of a paste are read; the rest is dropped silently up to the end
// marker.
//
// Cursor-position reports (Esc [ row ; column R, a terminal's answer to a
// size probe) come out as one code with KEY_REPORT set while reports are
// expected (expect_reports); otherwise Esc [ 1 ; m R is F3 with a modifier
// and every other report is swallowed.  A report is subject to the quiet
// like any sequence.
//
// Only KEY_NO_GLYPH and codes with KEY_PASTED or KEY_REPORT set are above
// 255; every other code is 0-255 as on a PC.  The console routes pasted
// codes: pasted text goes only into a field and never acts on the menu.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// How long a lone Esc waits for the rest of a sequence on a local terminal.
// Terminals send a sequence in one write, so a few milliseconds would do; 40
// keeps slow links safe and still acts on Esc well within 50 ms.
inline constexpr std::int64_t ESC_DELAY_MS = 40;

// The codes of the control keys the console and the forms act on, each its
// character's own byte.
inline constexpr int KEY_BACKSPACE = 8;
inline constexpr int KEY_LINEFEED = 10;  // Ctrl-J
inline constexpr int KEY_ENTER = 13;
inline constexpr int KEY_ESC = 27;

// The flag on a code that came from a bracketed paste.
inline constexpr int KEY_PASTED = 0x100;

// The flag on a code that is a cursor-position report: its row and column
// (each at most REPORT_MAX) are report_row() and report_column().
inline constexpr int KEY_REPORT = 1 << 24;
inline constexpr int REPORT_MAX = 4095;
constexpr bool is_report(int code) { return (code & KEY_REPORT) != 0; }
constexpr int report_row(int code) { return (code >> 12) & REPORT_MAX; }
constexpr int report_column(int code) { return code & REPORT_MAX; }

// A character typed that code page 437 has none of (Hebrew, an emoji, a
// Latin-1 byte without a glyph): no character, but the form rings the bell.
inline constexpr int KEY_NO_GLYPH = 0x200;

// The most bytes of one paste that are read.
inline constexpr std::size_t PASTE_LIMIT = std::size_t{1} << 20;

// Scan codes: the code that follows a 0 for an extended key.
inline constexpr int SCAN_CTRL_2 = 3;  // NUL: Ctrl-2, Ctrl-@, Ctrl-Space
inline constexpr int SCAN_F1 = 59;
inline constexpr int SCAN_F2 = 60;
inline constexpr int SCAN_F3 = 61;
inline constexpr int SCAN_F4 = 62;
inline constexpr int SCAN_F5 = 63;
inline constexpr int SCAN_F6 = 64;
inline constexpr int SCAN_F7 = 65;
inline constexpr int SCAN_F8 = 66;
inline constexpr int SCAN_F9 = 67;
inline constexpr int SCAN_F10 = 68;
inline constexpr int SCAN_HOME = 71;
inline constexpr int SCAN_UP = 72;
inline constexpr int SCAN_PGUP = 73;
inline constexpr int SCAN_LEFT = 75;
inline constexpr int SCAN_RIGHT = 77;
inline constexpr int SCAN_END = 79;
inline constexpr int SCAN_DOWN = 80;
inline constexpr int SCAN_PGDN = 81;
inline constexpr int SCAN_INSERT = 82;
inline constexpr int SCAN_DELETE = 83;
inline constexpr int SCAN_F11 = 133;
inline constexpr int SCAN_F12 = 134;

// How the input is to be read.
struct KeyOptions {
    // The quiet after which a lone Esc is the Esc key, an unfinished sequence
    // is dropped and a CR no longer joins a following LF or NUL.  Local
    // terminals: ESC_DELAY_MS; slow or bursty links up to 300.  Values below
    // 1 are read as 1.
    std::int64_t esc_quiet_ms = ESC_DELAY_MS;
    // Bytes 0x80-0xFF are code page 437 characters, not UTF-8.
    bool cp437_input = false;
};

class KeyDecoder {
public:
    KeyDecoder() = default;
    explicit KeyDecoder(const KeyOptions& options);

    // Feeds one byte that arrived at `now_ms`; appends the codes it completes.
    // Times must not go backwards.
    void feed(std::uint8_t byte, std::int64_t now_ms, std::vector<int>& out);

    // The time at which the quiet settles what is pending (a lone Esc gives
    // 27, an unfinished sequence is dropped, the bytes of an unfinished UTF-8
    // character are read as Latin-1), or -1 when nothing is pending.  Always
    // -1 inside a paste.
    std::int64_t deadline() const;

    // Tells the decoder the time is now `now_ms` and no byte came; appends the
    // codes that the quiet completes.
    void tick(std::int64_t now_ms, std::vector<int>& out);

    // Whether cursor-position reports are expected (a size probe is out):
    // they come out as KEY_REPORT codes instead of keys.
    void expect_reports(bool on) { reports_ = on; }

    // The character of the last KEY_NO_GLYPH given (0: none yet).
    char32_t no_glyph() const { return no_glyph_; }

private:
    // What the bytes so far are in the middle of.
    enum class Mode : std::uint8_t {
        GROUND,       // between keys
        UTF8,         // a UTF-8 character, more bytes to come
        ESCAPE,       // an Esc
        CSI,          // Esc [ ...
        CSI_BRACKET,  // Esc [ [ (the Linux console's F1-F5)
        SS3,          // Esc O ...
        STRING,       // Esc ] / P / X / ^ / _ ... up to BEL or Esc backslash
    };

    void on_ground(std::uint8_t byte, std::vector<int>& out);
    void on_utf8(std::uint8_t byte, std::vector<int>& out);
    void on_escape(std::uint8_t byte, std::vector<int>& out);
    void on_sequence(std::uint8_t byte, std::vector<int>& out);
    void on_string(std::uint8_t byte);
    void on_paste_control(std::uint8_t byte, std::vector<int>& out);
    void begin(Mode mode, std::uint8_t intro);
    void finish_sequence(std::vector<int>& out);
    bool put_report(std::vector<int>& out) const;
    void put_char(int code, std::vector<int>& out);
    void put_latin1(std::uint8_t byte, std::vector<int>& out);
    void put_unicode(char32_t character, std::vector<int>& out);
    void flush_utf8(std::vector<int>& out);

    std::int64_t quiet_ms_ = ESC_DELAY_MS;
    bool cp437_input_ = false;

    Mode mode_ = Mode::GROUND;
    std::int64_t last_ms_ = 0;
    // Escape modes: the bytes after the Esc (a sequence too long to keep
    // matches no key).
    std::string sequence_;
    bool sequence_long_ = false;
    // UTF-8 mode: the bytes of the character so far and its length.
    std::uint8_t utf8_bytes_[4] = {};
    int utf8_have_ = 0;
    int utf8_length_ = 0;
    // The next character was typed with Alt (Esc before it) and gives nothing.
    bool alt_ = false;
    // A CR came (at cr_ms_): an LF or NUL right after it is part of it.
    bool after_cr_ = false;
    std::int64_t cr_ms_ = 0;
    // Inside a bracketed paste, and how many of its bytes came.
    bool pasting_ = false;
    std::size_t paste_bytes_ = 0;
    bool reports_ = false;
    char32_t no_glyph_ = 0;
};
