// SPDX-License-Identifier: MIT
// PC text attributes, and the SGR sequences that set them.
//
// A PC attribute holds the foreground in bits 0-3 (bit 3: bright), the
// background in bits 4-6 and blink in bit 7, in the PC's colour order (1
// blue, 2 green, 3 cyan, 4 red, 5 magenta, 6 brown); ANSI numbers the colours
// with red and blue swapped.  Foregrounds are SGR 30-37, backgrounds SGR
// 40-47, blink SGR 5.  A bright foreground is SGR 90-97 (never bold), and
// SGR 25 ends blink, on terminals of today; ANSI-BBS terminals know neither:
// there a bright foreground is SGR 1 with 30-37, and only SGR 0 ends bright
// or blink.
#pragma once

#include <cstdint>
#include <string>

constexpr int attr_foreground(int attr) { return attr & 0x0F; }
constexpr int attr_background(int attr) { return (attr >> 4) & 0x07; }
constexpr bool attr_bright(int attr) { return (attr & 0x08) != 0; }
constexpr bool attr_blinks(int attr) { return (attr & 0x80) != 0; }
// `attr` with its background set to `bg` (0-7).
constexpr int with_background(int attr, int bg) { return (attr & 0x8F) | (bg << 4); }
// The attribute of light grey on background `bg`.
constexpr int grey_on(int bg) { return 0x07 | (bg << 4); }

// ANSI colour number (0-7) of PC colour number `pc` (0-7).
constexpr int ansi_colour(int pc) {
    constexpr int map[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return map[pc & 7];
}

// SGR parameter that sets the foreground of `attr`: 30-37 or 90-97.
constexpr int sgr_foreground(int attr) {
    const int fg = attr_foreground(attr);
    return fg < 8 ? 30 + ansi_colour(fg) : 90 + ansi_colour(fg - 8);
}

// SGR parameter of the foreground's colour without its brightness: 30-37.
constexpr int sgr_base_foreground(int attr) { return 30 + ansi_colour(attr & 0x07); }

// SGR parameter that sets the background of `attr`: 40-47.
constexpr int sgr_background(int attr) { return 40 + ansi_colour(attr_background(attr)); }

// The codes a terminal takes for bright and blink.
enum class SgrCodes {
    BRIGHT_90,  // SGR 90-97 and 25
    ANSI_BBS,   // SGR 1 with 30-37; only SGR 0 ends bright or blink
};

// The SGR sequence from state `from` (an attribute; -1: not known) to `to`:
// only what changes, or a reset and the whole attribute where that is
// shorter or needed (a state not known; on ANSI-BBS, ending bright or
// blink).  A reset writes 0, then 1 and 5 on ANSI-BBS, the foreground, the
// background, then 5 elsewhere: "\x1b[0;92;42m" for 0x2A on xterm.
struct SgrChange {
    int length = 0;  // bytes of the whole sequence; 0: nothing to send
    bool reset = false;
};

constexpr SgrChange sgr_change(SgrCodes codes, int from, int to) {
    if (from == to) return {};
    const bool blink = attr_blinks(to);
    // Parameter bytes: a separator between any two.
    auto sequence = [](int params, int bytes) { return SgrChange{3 + bytes + params - 1, false}; };
    if (codes == SgrCodes::BRIGHT_90) {
        const SgrChange reset{3 + 7 + (blink ? 2 : 0), true};  // 0;fg;bg[;5]
        if (from < 0) return reset;
        int params = 0, bytes = 0;
        if (sgr_foreground(from) != sgr_foreground(to)) ++params, bytes += 2;
        if (attr_background(from) != attr_background(to)) ++params, bytes += 2;
        if (attr_blinks(from) != blink) ++params, bytes += blink ? 1 : 2;
        const SgrChange step = sequence(params, bytes);
        return reset.length < step.length ? reset : step;
    }
    const bool bright = attr_bright(to);
    const SgrChange reset{3 + 7 + (bright ? 2 : 0) + (blink ? 2 : 0), true};  // 0[;1][;5];3x;4x
    if (from < 0 || (attr_bright(from) && !bright) || (attr_blinks(from) && !blink)) return reset;
    int params = 0, bytes = 0;
    if (bright && !attr_bright(from)) ++params, ++bytes;
    if (blink && !attr_blinks(from)) ++params, ++bytes;
    if (sgr_base_foreground(from) != sgr_base_foreground(to)) ++params, bytes += 2;
    if (attr_background(from) != attr_background(to)) ++params, bytes += 2;
    const SgrChange step = sequence(params, bytes);
    return reset.length < step.length ? reset : step;
}

constexpr int sgr_length(SgrCodes codes, int from, int to) { return sgr_change(codes, from, to).length; }

// Appends the sequence of sgr_change(codes, from, to).
inline void append_sgr(std::string& out, SgrCodes codes, int from, int to) {
    const SgrChange change = sgr_change(codes, from, to);
    if (change.length == 0) return;
    const int f = change.reset ? 0 : from;
    bool first = true;
    auto add = [&](int n) {
        if (!first) out += ';';
        first = false;
        out += std::to_string(n);
    };
    out += "\x1b[";
    if (change.reset) add(0);
    if (codes == SgrCodes::BRIGHT_90) {
        if (change.reset || sgr_foreground(f) != sgr_foreground(to)) add(sgr_foreground(to));
        if (change.reset || attr_background(f) != attr_background(to)) add(sgr_background(to));
        if (change.reset ? attr_blinks(to) : attr_blinks(f) != attr_blinks(to)) add(attr_blinks(to) ? 5 : 25);
    } else {
        if (attr_bright(to) && (change.reset || !attr_bright(f))) add(1);
        if (attr_blinks(to) && (change.reset || !attr_blinks(f))) add(5);
        if (change.reset || sgr_base_foreground(f) != sgr_base_foreground(to)) add(sgr_base_foreground(to));
        if (change.reset || attr_background(f) != attr_background(to)) add(sgr_background(to));
    }
    out += 'm';
}

// Appends the whole SGR sequence for `attr` from any state, in SGR 90-97.
inline void append_sgr(std::string& out, std::uint8_t attr) { append_sgr(out, SgrCodes::BRIGHT_90, -1, attr); }
