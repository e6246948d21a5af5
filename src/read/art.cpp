// SPDX-License-Identifier: MIT
#include "read/art.h"

#include <optional>

#include "console/cp437.h"
#include "console/sgr.h"
#include "base/utc_date.h"
#include "read/view_colour.h"

namespace {

// Bytes that ANSI viewers act on rather than draw, and the glyph drawn in
// their place.  Rules: one entry per byte; the stand-in is a glyph of code
// page 437 whose byte is not in this table, chosen to look like the glyph it
// replaces.
struct StandIn {
    std::uint8_t byte;
    char32_t glyph;
};
constexpr StandIn STAND_INS[] = {
    // byte  stand-in      replaces
    {0x00, U' '},       // blank (NUL ends strings in some readers)
    {0x09, U'o'},       // ○ (Tab: moves 8 columns)
    {0x0A, U'◘'},       // ◙ (line feed)
    {0x0D, U'♫'},       // ♪ (carriage return)
    {0x1A, U'►'},       // → (Ctrl-Z: end of file)
    {0x1B, U'◄'},       // ← (Esc: starts a sequence)
};

struct TextBytes {
    std::array<std::uint8_t, 256> map{};
    TextBytes() {
        for (int b = 0; b < 256; ++b) map[b] = static_cast<std::uint8_t>(b);
        for (const StandIn& s : STAND_INS) map[s.byte] = static_cast<std::uint8_t>(cp437_from_unicode(s.glyph));
    }
};

const TextBytes& text_bytes() {
    static const TextBytes table;
    return table;
}

void put_screen(Picture& pic, int first_row, const SavedForm& saved) {
    for (int y = 1; y <= SCREEN_ROWS; ++y) {
        for (int x = 1; x <= SCREEN_COLS; ++x) {
            put_cell(pic.data(), x, first_row + y, record_cell(saved.record, x, y), shown_attribute(saved, x, y));
        }
    }
}

// The handle as code page 437 bytes for SAUCE text, trailing blanks
// trimmed; "?" when it scrolled off the screen.
std::string handle_bytes(const Application& app) {
    const std::optional<std::string_view> cells = answer_cells(app.general, app.kit->general->fields[0]);
    if (!cells) return "?";
    std::string out;
    for (const char c : *cells) out.push_back(static_cast<char>(text_byte(static_cast<std::uint8_t>(c))));
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// A cell that a viewer shows just like one never written: a blank on black.
bool trimmable(const Picture& pic, std::size_t cell) {
    const std::uint8_t b = pic[2 * cell];
    return (b == 0x20 || b == 0x00) && (pic[2 * cell + 1] & 0x70) == 0;
}

}  // namespace

std::uint8_t text_byte(std::uint8_t b) { return text_bytes().map[b]; }

Picture picture_of(const Application& app) {
    Picture pic{};
    put_screen(pic, 0, app.general);
    if (app.role.form != nullptr) {
        put_screen(pic, SCREEN_ROWS, app.role);
    } else {
        for (std::size_t cell = SCREEN_CELLS; cell < ART_CELLS; ++cell) {
            pic[2 * cell] = ' ';
            pic[2 * cell + 1] = BLANK_ATTR;
        }
    }
    return pic;
}

std::string sauce_date(std::int64_t mtime) {
    const std::string date = utc_date(mtime, "%Y%m%d").value_or("");
    return date.size() == 8 ? date : "00000000";
}

Sauce sauce_of(const Application& app, std::int64_t mtime) {
    Sauce s;
    const std::string handle = handle_bytes(app);
    s.title = app.role.form != nullptr ? handle + " applies as " + app.role.form->name : handle + ", incomplete";
    s.author = handle;
    s.group = app.kit->group;
    s.date = sauce_date(mtime);
    s.flags = SAUCE_FLAGS_9PX_LEGACY;
    s.font = SAUCE_FONT;
    return s;
}

void append_bin(std::string& out, const Picture& pic, Sauce s) {
    out.append(reinterpret_cast<const char*>(pic.data()), pic.size());
    s.data_type = SAUCE_BINARY_TEXT;
    s.file_type = static_cast<std::uint8_t>(ART_COLS / 2);
    append_sauce(out, s, pic.size());
}

void append_ans(std::string& out, const Picture& pic, Sauce s) {
    const std::size_t start = out.size();
    int current = -1;
    for (std::size_t row = 0; row < ART_ROWS; ++row) {
        const std::size_t first = row * ART_COLS;
        std::size_t end = first + ART_COLS;
        while (end > first && trimmable(pic, end - 1)) --end;
        if (row + 1 == ART_ROWS && end == first) end = first + 1;
        for (std::size_t cell = first; cell < end; ++cell) {
            const std::uint8_t attr = pic[2 * cell + 1];
            if (attr != current) append_sgr(out, SgrCodes::ANSI_BBS, -1, attr);
            current = attr;
            out.push_back(static_cast<char>(text_byte(pic[2 * cell])));
        }
        if (end < first + ART_COLS) out += "\r\n";
    }
    out += "\x1b[0m";  // leaves a terminal that shows the file in its own colours
    s.data_type = SAUCE_CHARACTER;
    s.file_type = SAUCE_ANSI;
    s.tinfo1 = static_cast<std::uint16_t>(ART_COLS);
    s.tinfo2 = static_cast<std::uint16_t>(ART_ROWS);
    append_sauce(out, s, out.size() - start);
}
