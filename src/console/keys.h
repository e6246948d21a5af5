// The key decoder: terminal input bytes to PC key codes.
//
// Pure: it is fed bytes and the time they arrived, and owns no file or clock.
// It gives the codes a PC keyboard would: printable ASCII as itself, a UTF-8
// character as its code page 437 byte (nothing if it has none), CR as 13, LF
// as 10, DEL and BS as 8, Tab as 9, other control bytes as themselves, NUL
// as 0 then 3 (Ctrl-2 on a PC), a lone Esc as 27 once ESC_DELAY_MS of quiet
// have passed, and the extended keys (arrows, Home, End, PgUp, PgDn, Insert,
// Delete, F1-F12) as 0 followed by their scan code.  Any other escape
// sequence is swallowed whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// How long a lone Esc waits for the rest of a sequence.  Terminals send a
// sequence in one write, so a few milliseconds would do; 40 keeps slow links
// safe and still acts on Esc well within 50 ms.
inline constexpr std::int64_t ESC_DELAY_MS = 40;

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

class KeyDecoder {
public:
    // Feeds one byte that arrived at `now_ms`; appends the codes it completes.
    // Times must not go backwards.
    void feed(std::uint8_t byte, std::int64_t now_ms, std::vector<int>& out);

    // The time at which the quiet settles what is pending (a lone Esc gives
    // 27; an unfinished escape sequence is dropped), or -1 when nothing is
    // pending.
    std::int64_t deadline() const;

    // Tells the decoder the time is now `now_ms` and no byte came; appends the
    // codes that the quiet completes (27 for a lone Esc past its delay).
    void tick(std::int64_t now_ms, std::vector<int>& out);

private:
    // What the bytes so far are in the middle of.
    enum class Mode : std::uint8_t {
        ground,       // between keys
        utf8,         // a UTF-8 character, more bytes to come
        escape,       // an Esc
        csi,          // Esc [ ...
        csi_bracket,  // Esc [ [ (the Linux console's F1-F5)
        ss3,          // Esc O ...
        string,       // Esc ] / P / X / ^ / _ ... up to BEL or Esc backslash
    };

    bool in_escape() const;
    void on_ground(std::uint8_t byte, std::vector<int>& out);
    void on_utf8(std::uint8_t byte, std::vector<int>& out);
    void on_escape(std::uint8_t byte, std::vector<int>& out);
    void on_sequence(std::uint8_t byte, std::vector<int>& out);
    void on_string(std::uint8_t byte);
    void begin(Mode mode, char intro);
    void finish_sequence(std::vector<int>& out);

    Mode mode_ = Mode::ground;
    // Escape modes: the bytes after the Esc (a sequence too long to keep
    // matches no key) and when the last byte came.
    std::string sequence_;
    bool sequence_long_ = false;
    std::int64_t last_ms_ = 0;
    // UTF-8 mode: the bits so far, continuation bytes still to come, and the
    // least value the character's length may encode.
    char32_t code_point_ = 0;
    int utf8_left_ = 0;
    char32_t utf8_least_ = 0;
};
