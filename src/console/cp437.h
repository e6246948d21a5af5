// Code page 437 as a PC text screen shows it.
//
// The one table of glyphs: every one of the 256 character bytes maps to the
// Unicode character that a PC's video memory shows for it.  0x01-0x1F and 0x7F
// are the IBM graphic glyphs, not control codes, and 0x00 shows as a blank, so
// no byte drawn through this table can reach a terminal as a control code.
#pragma once

#include <array>
#include <cstdint>
#include <string>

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

// The byte a code page 437 terminal is sent for character byte `b`: `b`
// itself, except that 0x00 is sent as a blank and the other bytes a terminal
// takes as control codes (0x01-0x1F, 0x7F) as '?', since their glyphs cannot
// be sent as one byte.
constexpr std::uint8_t cp437_stream_byte(std::uint8_t b) {
    return b == 0x00 ? 0x20 : (b < 0x20 || b == 0x7F) ? '?' : b;
}

// Decodes one UTF-8 character from s[*pos..]; on success stores it in *cp,
// advances *pos past it and returns true.  On a malformed, overlong, surrogate
// or truncated sequence it returns false and advances *pos by one byte.
bool next_utf8(const std::string& s, std::size_t* pos, char32_t* cp);
