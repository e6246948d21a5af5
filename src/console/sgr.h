// PC text attributes as ECMA-48 colour codes.
//
// A PC attribute holds the foreground in bits 0-3, the background in bits
// 4-6 and blink in bit 7, in the PC's colour order (1 blue, 2 green, 3 cyan,
// 4 red, 5 magenta, 6 brown); ANSI numbers the colours with red and blue
// swapped.  Bright foregrounds 8-15 are SGR 90-97.
#pragma once

#include <cstdint>
#include <string>

// ANSI colour number (0-7) of PC colour number `pc` (0-7).
constexpr int ansi_colour(int pc) {
    constexpr int map[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return map[pc & 7];
}

// Appends the whole SGR sequence for `attr`: reset, foreground, background and
// blink when bit 7 is set, e.g. "\x1b[0;92;42m" for 0x2A.
inline void append_sgr(std::string& out, std::uint8_t attr) {
    const int fg = attr & 0x0F;
    const int bg = (attr >> 4) & 0x07;
    out += "\x1b[0;";
    out += std::to_string(fg < 8 ? 30 + ansi_colour(fg) : 90 + ansi_colour(fg - 8));
    out += ';';
    out += std::to_string(40 + ansi_colour(bg));
    if (attr & 0x80) out += ";5";
    out += 'm';
}
