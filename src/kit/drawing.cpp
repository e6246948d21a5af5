// SPDX-License-Identifier: MIT
#include "kit/drawing.h"

#include <optional>
#include <sstream>
#include <string_view>

#include "console/cp437.h"

std::string stem_of(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    std::size_t dot = file.find_last_of('.');
    return dot == std::string::npos ? file : file.substr(0, dot);
}

std::string hex(unsigned value, int digits) {
    static const char DIGITS[] = "0123456789ABCDEF";
    std::string out(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4) out[static_cast<std::size_t>(i)] = DIGITS[value & 0xF];
    return out;
}

namespace {

// Colour legend.  Rules: one key per attribute the screens may use, none with
// the blink bit; a blank cell is drawn with ' '.  '.' keeps the cell of the
// drawing's base and may only stand under a blank glyph.
struct Legend {
    char key;
    int attr;
};

constexpr Legend LEGEND[] = {
    // key  attr        colours
    { ' ',  0x0F },     // white on black; blank cells
    { 'g',  0x02 },     // green on black
    { 'l',  0x07 },     // light grey on black
    { 'd',  0x08 },     // dark grey on black
    { 'G',  0x0A },     // light green on black
    { 'L',  0x72 },     // green on light grey
    { 'D',  0x78 },     // dark grey on light grey
    { 'W',  0x7F },     // white on light grey
    { '.',  FROM_BASE },  // the base image's cell
};

constexpr bool legend_blinks() {
    for (const Legend& l : LEGEND)
        if (l.attr != FROM_BASE && (l.attr & 0x80) != 0) return true;
    return false;
}
static_assert(!legend_blinks(), "no colour of the legend may blink");

bool is_identifier(std::string_view s) {
    if (s.empty()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        bool digit = c >= '0' && c <= '9';
        if (!letter && !(digit && i > 0)) return false;
    }
    return true;
}

// "U+263A '☺'" (the character itself only when it is printable).
std::string describe(char32_t cp) {
    std::string out = "U+" + hex(static_cast<unsigned>(cp), 4);
    if (cp >= 0x20 && cp != 0x7F) {
        out += " '";
        append_utf8(out, cp);
        out += "'";
    }
    return out;
}

std::optional<int> legend_attr(char32_t key) {
    for (const Legend& l : LEGEND)
        if (static_cast<char32_t>(static_cast<unsigned char>(l.key)) == key) return l.attr;
    return std::nullopt;
}

// Splits one grid row into its characters; reports a malformed row and
// returns nothing.  Characters are counted from column 1, the opening bar.
std::optional<std::vector<char32_t>> split_row(const std::string& text, const std::string& path, int line,
                                               Report& report) {
    std::vector<char32_t> chars;
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp = 0;
        if (!next_utf8(text, &pos, &cp)) {
            report.error(path, line, static_cast<int>(chars.size()) + 1, "malformed UTF-8");
            return std::nullopt;
        }
        chars.push_back(cp);
    }
    int n = static_cast<int>(chars.size());
    if (n < 2 || chars.back() != U'|') {
        report.error(path, line, n + 1, "a grid row must end with '|'");
        return std::nullopt;
    }
    if (n != SCREEN_COLS + 2) {
        report.error(path, line, n,
                     "row has " + std::to_string(n - 2) + " cells between the bars, not " +
                         std::to_string(SCREEN_COLS));
        return std::nullopt;
    }
    return chars;
}

void read_glyph_row(Drawing& d, int row, const std::string& text, int line, Report& report) {
    auto chars = split_row(text, d.path, line, report);
    if (!chars) return;
    for (int x = 0; x < SCREEN_COLS; ++x) {
        char32_t cp = (*chars)[static_cast<std::size_t>(x + 1)];
        int b = cp437_from_unicode(cp);
        if (b < 0) {
            report.error(d.path, line, x + 2, describe(cp) + " is not a character of code page 437");
        } else if (b < 0x20 || b == 0x7F) {
            report.error(d.path, line, x + 2,
                         describe(cp) + " is code 0x" + hex(static_cast<unsigned>(b), 2) +
                             ", a control code; no image may hold one");
        } else {
            d.glyph[static_cast<std::size_t>(cell_index(x + 1, row + 1))] = static_cast<std::uint8_t>(b);
        }
    }
}

void read_colour_row(Drawing& d, int row, const std::string& text, int line, Report& report) {
    auto chars = split_row(text, d.path, line, report);
    if (!chars) return;
    for (int x = 0; x < SCREEN_COLS; ++x) {
        char32_t key = (*chars)[static_cast<std::size_t>(x + 1)];
        std::optional<int> attr = legend_attr(key);
        if (!attr)
            report.error(d.path, line, x + 2, "unknown colour " + describe(key));
        else
            d.attr[static_cast<std::size_t>(cell_index(x + 1, row + 1))] = *attr;
    }
}

// Handles a line outside the grids; returns the grid it opens, if any.
enum class Grid { NONE, GLYPHS, COLOURS };

Grid read_directive(Drawing& d, const std::string& text, int line, Report& report) {
    std::istringstream in(text);
    std::string word, value, extra;
    in >> word >> value >> extra;
    if (word.empty() || word[0] == '#') return Grid::NONE;
    if (word == "glyphs" || word == "colours") {
        bool& seen = word == "glyphs" ? d.has_glyphs : d.has_colours;
        if (seen) report.error(d.path, line, 1, "a second " + word + " grid");
        if (!value.empty()) report.error(d.path, line, 1, "nothing may follow '" + word + "' on its line");
        seen = true;
        return word == "glyphs" ? Grid::GLYPHS : Grid::COLOURS;
    }
    if (word == "name" || word == "base") {
        std::string& field = word == "name" ? d.name : d.base;
        int& field_line = word == "name" ? d.name_line : d.base_line;
        if (!field.empty()) report.error(d.path, line, 1, "a second '" + word + "' line");
        if (!is_identifier(value) || !extra.empty())
            report.error(d.path, line, 1, "'" + word + "' takes one identifier");
        field = value;
        field_line = line;
        return Grid::NONE;
    }
    std::string shown;
    for (const char c : word) shown += c >= 0 && (c < 0x20 || c == 0x7F) ? "\\x" + hex(static_cast<unsigned>(c), 2) : std::string(1, c);
    report.error(d.path, line, 1, "unknown line '" + shown + "' (expected name, base, glyphs or colours)");
    return Grid::NONE;
}

// Checks that a '.' colour stands only under a blank glyph of a drawing that
// has a base.  `colour_lines` holds the line of each colours row.
void check_base_cells(const Drawing& d, const std::array<int, SCREEN_ROWS>& colour_lines, Report& report) {
    for (int i = 0; i < SCREEN_CELLS; ++i) {
        if (d.attr[static_cast<std::size_t>(i)] != FROM_BASE) continue;
        int line = colour_lines[static_cast<std::size_t>(i / SCREEN_COLS)];
        int column = i % SCREEN_COLS + 2;
        if (d.base.empty())
            report.error(d.path, line, column, "'.' takes the base's cell, but this drawing has no base");
        else if (d.glyph[static_cast<std::size_t>(i)] != 0x20)
            report.error(d.path, line, column, "'.' takes the base's cell, but the glyph above it is not a space");
    }
}

}  // namespace

Drawing read_drawing(const std::string& path, const std::string& bytes, Report& report) {
    std::istringstream in(bytes);
    Drawing d;
    d.path = path;
    d.stem = stem_of(path);
    d.attr.fill(0x0F);
    std::array<int, SCREEN_ROWS> colour_lines{};
    Grid grid = Grid::NONE;
    int row = 0;
    int line = 0;
    std::string text;
    while (std::getline(in, text)) {
        ++line;
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (grid != Grid::NONE && (text.empty() || text[0] != '|')) {
            report.error(d.path, line, 1,
                         "the grid has " + std::to_string(row) + " rows, not " + std::to_string(SCREEN_ROWS));
            grid = Grid::NONE;
        }
        if (grid == Grid::NONE) {
            grid = read_directive(d, text, line, report);
            row = 0;
            continue;
        }
        if (grid == Grid::GLYPHS) {
            read_glyph_row(d, row, text, line, report);
        } else {
            colour_lines[static_cast<std::size_t>(row)] = line;
            read_colour_row(d, row, text, line, report);
        }
        if (++row == SCREEN_ROWS) grid = Grid::NONE;
    }
    if (grid != Grid::NONE)
        report.error(d.path, line + 1, 1,
                     "the grid has " + std::to_string(row) + " rows, not " + std::to_string(SCREEN_ROWS));
    if (!d.has_glyphs) report.error(d.path, 1, 1, "no glyphs grid");
    if (!d.has_colours) report.error(d.path, 1, 1, "no colours grid");
    if (d.has_colours) check_base_cells(d, colour_lines, report);
    return d;
}

void apply_base(Drawing& d, const Drawing& base, Report& report) {
    if (!base.base.empty()) {
        report.error(d.path, d.base_line, 1, "base '" + d.base + "' has a base of its own");
        return;
    }
    for (std::size_t i = 0; i < d.glyph.size(); ++i) {
        if (d.attr[i] != FROM_BASE) continue;
        d.glyph[i] = base.glyph[i];
        d.attr[i] = static_cast<int>(base.attr[i]);
    }
}

