// SPDX-License-Identifier: MIT
#include "kit/screenfile.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <optional>

#include "kit/sauce.h"

namespace {

// The attribute of a cell an ANSI drawing never writes, and of its text
// after a reset: light grey on black.
constexpr std::uint8_t ANSI_PLAIN = 0x07;
constexpr std::uint8_t ESC = 0x1B;
// The PC colour of each ANSI colour, 30-37 and 40-47 in order.
constexpr std::uint8_t PC_OF_ANSI[8] = {0, 4, 2, 6, 1, 5, 3, 7};
// Sequences: at most this many parameters are kept, each at most PARAM_MOST.
constexpr std::size_t PARAMS_MOST = 16;
constexpr int PARAM_MOST = 9999;

std::string lower_extension(const std::string& name) {
    const std::size_t dot = name.find_last_of('.');
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// The drawing state of an ANSI file: cursor (0-based), colours, what it drew.
struct Pen {
    int x = 0;
    int y = 0;
    int saved_x = 0;
    int saved_y = 0;
    std::uint8_t fg = 7;
    std::uint8_t bg = 0;
    bool bold = false;
    bool blink = false;
    std::uint8_t attr() const {
        return static_cast<std::uint8_t>((bold ? 8 : 0) | fg | bg << 4 | (blink ? 0x80 : 0));
    }
};

void sgr(Pen& pen, const std::vector<int>& params) {
    if (params.empty()) pen = Pen{pen.x, pen.y, pen.saved_x, pen.saved_y};
    for (const int p : params) {
        if (p == 0) pen = Pen{pen.x, pen.y, pen.saved_x, pen.saved_y};
        else if (p == 1) pen.bold = true;
        else if (p == 5 || p == 6) pen.blink = true;
        else if (p == 22) pen.bold = false;
        else if (p == 25) pen.blink = false;
        else if (p >= 30 && p <= 37) pen.fg = PC_OF_ANSI[p - 30];
        else if (p == 39) pen.fg = 7;
        else if (p >= 40 && p <= 47) pen.bg = PC_OF_ANSI[p - 40];
        else if (p == 49) pen.bg = 0;
        else if (p >= 90 && p <= 97) pen.fg = PC_OF_ANSI[p - 90], pen.bold = true;
        else if (p >= 100 && p <= 107) pen.bg = PC_OF_ANSI[p - 100], pen.blink = true;
    }
}

void clear(Screen& screen) {
    for (int i = 0; i < SCREEN_CELLS; ++i) {
        screen[static_cast<std::size_t>(2 * i)] = ' ';
        screen[static_cast<std::size_t>(2 * i + 1)] = ANSI_PLAIN;
    }
}

// Draws the ANSI stream `data`, `width` columns wide, onto `screen`.  False
// (the fault reported) when it draws below the 25th row.
bool draw_ansi(const std::string& shown, std::string_view data, int width, Screen& screen, Report& report) {
    clear(screen);
    Pen pen;
    std::size_t i = 0;
    while (i < data.size()) {
        const auto b = static_cast<std::uint8_t>(data[i++]);
        if (b == ESC && i < data.size() && data[i] == '[') {
            ++i;
            std::vector<int> params;
            int n = -1;
            while (i < data.size()) {
                const char c = data[i];
                if (c >= '0' && c <= '9') {
                    n = std::min(PARAM_MOST, (n < 0 ? 0 : n) * 10 + (c - '0'));
                } else if (c == ';') {
                    if (params.size() < PARAMS_MOST) params.push_back(n < 0 ? 0 : n);
                    n = -1;
                } else if (c != '?' && c != '=') {
                    break;
                }
                ++i;
            }
            if (n >= 0 && params.size() < PARAMS_MOST) params.push_back(n);
            if (i >= data.size()) break;
            const char final = data[i++];
            const int p1 = params.empty() || params[0] == 0 ? 1 : params[0];
            switch (final) {
            case 'A': pen.y = std::max(0, pen.y - p1); break;
            case 'B': pen.y = std::min(SCREEN_ROWS - 1, pen.y + p1); break;
            case 'C': pen.x = std::min(width - 1, pen.x + p1); break;
            case 'D': pen.x = std::max(0, pen.x - p1); break;
            case 'H':
            case 'f':
                pen.y = std::min(SCREEN_ROWS, p1) - 1;
                pen.x = std::min(width, params.size() > 1 && params[1] > 0 ? params[1] : 1) - 1;
                break;
            case 'J':
                if (!params.empty() && params[0] == 2) {
                    clear(screen);
                    pen.x = pen.y = 0;
                }
                break;
            case 'K':
                for (int x = pen.x; x < SCREEN_COLS && pen.y < SCREEN_ROWS; ++x)
                    put_cell(screen.data(), x + 1, pen.y + 1, ' ', pen.attr());
                break;
            case 'm': sgr(pen, params); break;
            case 's': pen.saved_x = pen.x, pen.saved_y = pen.y; break;
            case 'u': pen.x = pen.saved_x, pen.y = pen.saved_y; break;
            default: break;  // modes and the rest change nothing drawn
            }
            continue;
        }
        if (b == '\r') {
            pen.x = 0;
        } else if (b == '\n') {
            pen.x = 0;
            ++pen.y;
        } else if (b == '\t') {
            pen.x = std::min(width - 1, (pen.x / 8 + 1) * 8);
        } else {
            if (pen.y >= SCREEN_ROWS) {
                report.errors.push_back(shown + ": draws below row " + std::to_string(SCREEN_ROWS) +
                                        "; a screen is " + screen_size_text());
                return false;
            }
            put_cell(screen.data(), pen.x + 1, pen.y + 1, b, pen.attr());
            if (++pen.x == width) {
                pen.x = 0;
                ++pen.y;
            }
        }
    }
    return true;
}

bool read_bin(const std::string& shown, const std::string& bytes, Screen& screen, bool& ice, Report& report) {
    std::size_t size = bytes.size();
    const std::optional<Sauce> sauce = find_sauce(bytes, size);
    ice = sauce && (sauce->flags & SAUCE_ICE) != 0;
    if (sauce && sauce->data_type == SAUCE_BINARY_TEXT && sauce->file_type * 2 != SCREEN_COLS) {
        report.errors.push_back(shown + ": drawn " + std::to_string(sauce->file_type * 2) +
                                " columns wide (SAUCE); a screen is " + screen_size_text());
        return false;
    }
    if (size != SCREEN_BYTES) {
        report.errors.push_back(shown + ": " + std::to_string(size) + " bytes of binary text, not " +
                                std::to_string(SCREEN_BYTES) + " (" + screen_size_text() +
                                " cells of character and attribute)");
        return false;
    }
    std::copy_n(bytes.begin(), SCREEN_BYTES, screen.begin());
    return true;
}

bool read_ans(const std::string& shown, const std::string& bytes, Screen& screen, bool& ice, Report& report) {
    std::size_t size = bytes.size();
    const std::optional<Sauce> sauce = find_sauce(bytes, size);
    ice = sauce && (sauce->flags & SAUCE_ICE) != 0;
    int width = SCREEN_COLS;
    if (sauce && sauce->data_type == SAUCE_CHARACTER && sauce->tinfo1 != 0) width = sauce->tinfo1;
    if (width != SCREEN_COLS) {
        report.errors.push_back(shown + ": drawn " + std::to_string(width) + " columns wide (SAUCE); a screen is " +
                                screen_size_text());
        return false;
    }
    // Without SAUCE the drawing ends at the first Ctrl-Z, as viewers end it.
    std::string_view data(bytes.data(), size);
    if (const std::size_t eof = data.find(static_cast<char>(SAUCE_EOF)); eof != std::string_view::npos)
        data = data.substr(0, eof);
    return draw_ansi(shown, data, width, screen, report);
}

bool read_scr(const std::string& shown, const std::string& bytes, const BaseReader& base, Screen& screen,
              Report& report) {
    const std::size_t before = report.errors.size();
    Drawing d = read_drawing(shown, bytes, report);
    if (report.errors.size() == before && !d.base.empty()) {
        std::string base_bytes;
        if (!base(d.base, base_bytes)) return false;
        const Drawing b = read_drawing(d.base + ".scr", base_bytes, report);
        if (report.errors.size() == before) apply_base(d, b, report);
    }
    if (report.errors.size() != before) return false;
    for (std::size_t i = 0; i < d.glyph.size(); ++i) {
        screen[2 * i] = d.glyph[i];
        screen[2 * i + 1] = static_cast<std::uint8_t>(d.attr[i]);
    }
    return true;
}

// The rules of a screen image that every kind must hold.
bool check_cells(const std::string& shown, const Screen& screen, bool ice, Report& report) {
    const std::size_t before = report.errors.size();
    for (int y = 1; y <= SCREEN_ROWS; ++y) {
        for (int x = 1; x <= SCREEN_COLS; ++x) {
            const std::uint8_t c = char_at(screen.data(), x, y);
            if (c < 0x20 || c == 0x7F)
                report.error(shown, y, x, "control code 0x" + hex(c, 2) + " in a cell; no screen may hold one");
            else if (ice && (attr_at(screen.data(), x, y) & 0x80) != 0)
                report.error(shown, y, x,
                             "bright background (iCE colours), which the form's terminals show as blink");
        }
    }
    return report.errors.size() == before;
}

}  // namespace

bool read_screen(const std::string& shown, const std::string& bytes, const BaseReader& base, Screen& screen,
                 Report& report) {
    const std::string ext = lower_extension(shown);
    bool ice = false;
    bool read = false;
    if (ext == "bin") {
        read = read_bin(shown, bytes, screen, ice, report);
    } else if (ext == "ans") {
        read = read_ans(shown, bytes, screen, ice, report);
    } else if (ext == "scr") {
        read = read_scr(shown, bytes, base, screen, report);
    } else {
        report.errors.push_back(shown + ": not a screen (.BIN, .ANS or .scr)");
    }
    return read && check_cells(shown, screen, ice, report);
}
