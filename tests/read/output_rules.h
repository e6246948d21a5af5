// Checks of the rules that every output of the reader keeps, written apart
// from the reader's own code (its own UTF-8 decoder), for the tests and the
// fuzz target.
#pragma once

#include <string>
#include <string_view>

// "" when `s` is valid UTF-8 (no overlong form, surrogate or value above
// U+10FFFF), else where and why it is not.
inline std::string utf8_fault(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        // Sequence length, the lead byte's value bits, the least value of that length.
        int len = 4;
        char32_t cp = b & 0x07;
        char32_t min = 0x10000;
        if ((b & 0xE0) == 0xC0) {
            len = 2;
            cp = b & 0x1F;
            min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3;
            cp = b & 0x0F;
            min = 0x800;
        } else if ((b & 0xF8) != 0xF0) {
            return "bad lead byte at " + std::to_string(i);
        }
        if (i + len > s.size()) return "truncated at " + std::to_string(i);
        for (int k = 1; k < len; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return "bad continuation at " + std::to_string(i + k);
            cp = (cp << 6) | (c & 0x3F);
        }
        if (cp < min) return "overlong at " + std::to_string(i);
        if (cp >= 0xD800 && cp <= 0xDFFF) return "surrogate at " + std::to_string(i);
        if (cp > 0x10FFFF) return "beyond U+10FFFF at " + std::to_string(i);
        i += len;
    }
    return "";
}

// "" when valid UTF-8 `s` holds no C0 control, DEL or C1 control (U+0080 to
// U+009F) but those in `allowed`, and with `sgr` no ESC but at the start of an
// SGR sequence (ESC [ digits and semicolons m); else the first offender.
inline std::string control_fault(std::string_view s, std::string_view allowed, bool sgr) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b == 0x1B && sgr) {
            std::size_t j = i + 1;
            if (j >= s.size() || s[j] != '[') return "ESC without [ at " + std::to_string(i);
            ++j;
            while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';')) ++j;
            if (j >= s.size() || s[j] != 'm') return "ESC not an SGR at " + std::to_string(i);
            i = j;
            continue;
        }
        const bool c0 = b < 0x20 || b == 0x7F;
        const bool c1 = b == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(s[i + 1]) < 0xA0;
        if (c1) return "C1 control at " + std::to_string(i);
        if (c0 && allowed.find(static_cast<char>(b)) == std::string_view::npos) {
            return "control " + std::to_string(b) + " at " + std::to_string(i);
        }
    }
    return "";
}
