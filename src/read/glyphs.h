// SPDX-License-Identifier: MIT
// The UTF-8 bytes of each glyph of the code page 437 table (console/cp437.h),
// made once from it, so that every output copies bytes instead of encoding a
// character per cell.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "console/cp437.h"

struct GlyphBytes {
    std::array<std::array<char, 4>, 256> bytes{};
    std::array<std::uint8_t, 256> size{};
    GlyphBytes() {
        for (int b = 0; b < 256; ++b) {
            std::string s;
            append_glyph(s, static_cast<std::uint8_t>(b));
            std::memcpy(bytes[b].data(), s.data(), s.size());
            size[b] = static_cast<std::uint8_t>(s.size());
        }
    }
    std::string_view operator[](std::uint8_t b) const { return {bytes[b].data(), size[b]}; }
};

inline const GlyphBytes& glyph_bytes() {
    static const GlyphBytes table;
    return table;
}
