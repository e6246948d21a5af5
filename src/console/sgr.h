// PC text attributes as ECMA-48 colour codes.
//
// A PC attribute holds the foreground in bits 0-3, the background in bits
// 4-6 and blink in bit 7, in the PC's colour order (1 blue, 2 green, 3 cyan,
// 4 red, 5 magenta, 6 brown); ANSI numbers the colours with red and blue
// swapped.  Foregrounds 0-7 are SGR 30-37, bright foregrounds 8-15 SGR 90-97
// (never bold), backgrounds SGR 40-47, blink SGR 5 (and 25 to end it).
// ANSI-BBS terminals know no SGR 90-97 and no SGR 25: a bright foreground is
// SGR 1 with 30-37, and only SGR 0 ends bright or blink.
#pragma once

#include <cstdint>
#include <string>

// ANSI colour number (0-7) of PC colour number `pc` (0-7).
constexpr int ansi_colour(int pc) {
    constexpr int map[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return map[pc & 7];
}

// SGR parameter that sets the foreground of `attr`: 30-37 or 90-97.
constexpr int sgr_foreground(std::uint8_t attr) {
    const int fg = attr & 0x0F;
    return fg < 8 ? 30 + ansi_colour(fg) : 90 + ansi_colour(fg - 8);
}

// SGR parameter of the foreground's colour without its brightness: 30-37.
constexpr int sgr_base_foreground(std::uint8_t attr) { return 30 + ansi_colour(attr & 0x07); }

constexpr bool attr_bright(std::uint8_t attr) { return (attr & 0x08) != 0; }

// SGR parameter that sets the background of `attr`: 40-47.
constexpr int sgr_background(std::uint8_t attr) { return 40 + ansi_colour((attr >> 4) & 0x07); }

constexpr bool attr_blinks(std::uint8_t attr) { return (attr & 0x80) != 0; }

// Appends the whole SGR sequence for `attr`: reset, foreground, background and
// blink when bit 7 is set, e.g. "\x1b[0;92;42m" for 0x2A.
inline void append_sgr(std::string& out, std::uint8_t attr) {
    out += "\x1b[0;";
    out += std::to_string(sgr_foreground(attr));
    out += ';';
    out += std::to_string(sgr_background(attr));
    if (attr_blinks(attr)) out += ";5";
    out += 'm';
}
