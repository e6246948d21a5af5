// The glyph table against the reference table of code page 437 as a PC
// screen shows it (tests/data/cp437.tsv: byte, code point, glyph), and the
// reverse look-up and UTF-8 helpers that the decoder, the renderer, the
// drawings' build step and the reader all rely on.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "console/cp437.h"

namespace {

TEST(Cp437, EveryGlyphMatchesTheReferenceTable) {
    std::ifstream in(CP437_TSV);
    ASSERT_TRUE(in) << "cannot open " << CP437_TSV;
    int rows = 0;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#' || line.rfind("byte", 0) == 0) continue;
        std::istringstream fields(line);
        std::string byte, codepoint, glyph;
        ASSERT_TRUE(fields >> byte >> codepoint) << line;
        const int b = std::stoi(byte, nullptr, 16);
        const char32_t cp = static_cast<char32_t>(std::stoul(codepoint.substr(2), nullptr, 16));
        EXPECT_EQ(CP437[b], cp) << "byte " << byte;
        ++rows;
    }
    EXPECT_EQ(rows, 256);
}

TEST(Cp437, NoGlyphIsAControlCharacter) {
    for (int b = 0; b < 256; ++b) {
        const char32_t cp = CP437[b];
        EXPECT_FALSE(cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) << "byte " << b;
    }
}

TEST(Cp437, ReverseLookUpGivesEachByteBack) {
    for (int b = 1; b < 256; ++b) EXPECT_EQ(cp437_from_unicode(CP437[b]), b) << "byte " << b;
    // The blank is 0x20, never 0x00; control characters and glyphs outside
    // the code page have no byte.
    EXPECT_EQ(cp437_from_unicode(U' '), 0x20);
    for (char32_t cp : {U'\0', U'\x1b', U'\x7f', U'\u20ac', U'\U0001F600'}) EXPECT_EQ(cp437_from_unicode(cp), -1);
}

TEST(Cp437, Utf8RoundTripsAndRefusesMalformedBytes) {
    for (char32_t cp : {U'a', U'\u00e4', U'\u2591', U'\U0001F600'}) {
        std::string s;
        append_utf8(s, cp);
        std::size_t pos = 0;
        char32_t back = 0;
        EXPECT_TRUE(next_utf8(s, &pos, &back));
        EXPECT_EQ(back, cp);
        EXPECT_EQ(pos, s.size());
    }
    // Overlong, surrogate, truncated, stray continuation, beyond U+10FFFF.
    for (const std::string bad : {"\xc0\xaf", "\xed\xa0\x80", "\xe2\x96", "\x80", "\xf4\x90\x80\x80"}) {
        std::size_t pos = 0;
        char32_t cp = 0;
        EXPECT_FALSE(next_utf8(bad, &pos, &cp)) << "bytes of length " << bad.size();
        EXPECT_EQ(pos, 1u);
    }
}

}  // namespace
