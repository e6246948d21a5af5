// SPDX-License-Identifier: MIT
// Code page 437 as a PC text screen shows it.
//
// The table of glyphs: every one of the 256 character bytes maps to the
// Unicode character that a PC's video memory shows for it.  0x01-0x1F and 0x7F
// are the IBM graphic glyphs, not control codes, and 0x00 shows as a blank, so
// no byte drawn through this table can reach a terminal as a control code.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// Glyph of each character byte.
extern const std::array<char32_t, 256> CP437;

// The character byte whose glyph is `cp`, or -1 when code page 437 has none.
// U+0020 gives 0x20 (never 0x00); U+0000..U+001F and U+007F give nothing, as no
// glyph of the table is a control character.
int cp437_from_unicode(char32_t cp);

// Appends `cp` to `out` as UTF-8.  `cp` must be a Unicode scalar value.
void append_utf8(std::string& out, char32_t cp);

// Appends the glyph of character byte `b` to `out` as UTF-8.
inline void append_glyph(std::string& out, std::uint8_t b) { append_utf8(out, CP437[b]); }

// Code page 437 text as UTF-8, each byte its glyph.
inline std::string utf8_of_cp437(std::string_view cp437) {
    std::string out;
    for (const char c : cp437) append_glyph(out, static_cast<std::uint8_t>(c));
    return out;
}

// The byte a code page 437 terminal is sent for character byte `b`: `b`
// itself, except that 0x00 is sent as a blank and the other bytes a terminal
// takes as control codes (0x01-0x1F, 0x7F) as '?', since their glyphs cannot
// be sent as one byte.
constexpr std::uint8_t cp437_stream_byte(std::uint8_t b) {
    return b == 0x00 ? 0x20 : (b < 0x20 || b == 0x7F) ? '?' : b;
}

// UTF-8's rules (RFC 3629), for whole strings (next_utf8) and for bytes as
// they arrive (the key decoder).  utf8_length: how many bytes the character
// that `lead` begins has, 1 to 4, or 0 for a byte that begins none (a
// continuation byte, C0, C1, F5-FF).
constexpr int utf8_length(std::uint8_t lead) {
    return lead < 0x80 ? 1 : lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead <= 0xF4 ? 4 : 0;
}

// Whether `byte` may stand at place `index` (from 1) of the character that
// `lead` begins: a continuation byte, whose range at place 1 leaves out
// overlong forms, surrogates and values beyond U+10FFFF.
constexpr bool utf8_continues(std::uint8_t lead, int index, std::uint8_t byte) {
    if ((byte & 0xC0) != 0x80) return false;
    if (index != 1) return true;
    switch (lead) {
    case 0xE0: return byte >= 0xA0;
    case 0xED: return byte <= 0x9F;
    case 0xF0: return byte >= 0x90;
    case 0xF4: return byte <= 0x8F;
    default: return true;
    }
}

// The character of the `length` bytes at `bytes`, which keep the rules above.
constexpr char32_t utf8_value(const std::uint8_t* bytes, int length) {
    constexpr std::uint8_t LEAD_BITS[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t cp = bytes[0] & LEAD_BITS[length];
    for (int i = 1; i < length; ++i) cp = (cp << 6) | (bytes[i] & 0x3F);
    return cp;
}

// Decodes one UTF-8 character from s[*pos..]; on success stores it in *cp,
// advances *pos past it and returns true.  On a malformed, overlong, surrogate
// or truncated sequence it returns false and advances *pos by one byte.
bool next_utf8(const std::string& s, std::size_t* pos, char32_t* cp);

// Whether `text` is a sentence a caller's terminal may be sent as it is:
// UTF-8, 1 to `most` bytes, no control character.
bool plain_text(std::string_view text, std::size_t most);
