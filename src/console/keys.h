// The key decoder: terminal input bytes to PC key codes.
//
// Pure: it is fed bytes and the time they arrived, and owns no file or clock.
// It gives the codes a PC keyboard would: printable ASCII as itself, a UTF-8
// character as its code page 437 byte (nothing if it has none), CR as 13, LF
// as 10, DEL and BS as 8, Tab as 9, a lone Esc as 27 once ESC_DELAY_MS of
// quiet have passed, and the extended keys (arrows, Home, End, PgUp, PgDn,
// Insert, Delete, F1-F12) as 0 followed by their scan code.  Any other escape
// sequence is swallowed whole.
#pragma once

#include <cstdint>
#include <vector>

inline constexpr std::int64_t ESC_DELAY_MS = 50;

class KeyDecoder {
public:
    // Feeds one byte that arrived at `now_ms`; appends the codes it completes.
    void feed(std::uint8_t byte, std::int64_t now_ms, std::vector<int>& out);

    // The time at which tick() will have something to give (a pending lone Esc),
    // or -1 when nothing is pending.
    std::int64_t deadline() const;

    // Tells the decoder the time is now `now_ms` and no byte came; appends the
    // codes that the quiet completes (27 for a lone Esc past its delay).
    void tick(std::int64_t now_ms, std::vector<int>& out);

private:
    // Implementation state; see keys.cpp.
    std::vector<std::uint8_t> pending_;
    std::int64_t pending_since_ = -1;
};
