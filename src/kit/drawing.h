// SPDX-License-Identifier: MIT
// The project's drawing format (.scr): a screen as UTF-8 text.
//
//     # a comment (only outside the two grids)
//     name IMAGE_GEN       the C++ name, for the build's images
//     base frame           start from the cells of frame.scr
//     glyphs               then a row per screen row: '|', a character per column, '|'
//     colours              then a row per screen row: '|', a legend key per column, '|'
//
// Every glyph must be a character of code page 437 other than the control
// codes 0x01-0x1F and 0x7F; every colour a key of the legend (drawing.cpp).
// Each fault is reported as `file:line:column: message`.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "console/screen.h"

// The base image's cell, for the key '.'.
constexpr int FROM_BASE = -1;

struct Drawing {
    std::string path;
    std::string stem;       // what a `base` line names
    std::string name;       // empty: a base only
    int name_line = 0;
    std::string base;
    int base_line = 0;
    bool has_glyphs = false;
    bool has_colours = false;
    std::array<std::uint8_t, SCREEN_CELLS> glyph{};
    std::array<int, SCREEN_CELLS> attr{};
};

// Collects the messages of every fault found.
struct Report {
    std::vector<std::string> errors;

    void error(const std::string& path, int line, int column, const std::string& message) {
        errors.push_back(path + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " +
                         message);
    }
};

// The name of a file without its folder and its extension.
std::string stem_of(const std::string& path);
// `value` in `digits` upper-case hexadecimal digits.
std::string hex(unsigned value, int digits);

// Reads the drawing `bytes` of the file `path`, its faults into `report`;
// its '.' cells stay FROM_BASE until apply_base fills them.
Drawing read_drawing(const std::string& path, const std::string& bytes, Report& report);

// Fills the '.' cells of `d` from `base`, a drawing without a base of its
// own (else a fault at d's base line).
void apply_base(Drawing& d, const Drawing& base, Report& report);
