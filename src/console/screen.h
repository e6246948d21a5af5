// SPDX-License-Identifier: MIT
// The geometry of the program: the PC's 80x25 colour text screen.
//
// Screen memory, every screen image and every form record share it.  A cell
// is a character byte (code page 437) and an attribute byte; positions are
// 1-based, column first, as gotoxy takes them.  Every other place that needs
// the screen's size, a cell's index or a text such as "80x25" takes it from
// here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

inline constexpr int SCREEN_COLS = 80;
inline constexpr int SCREEN_ROWS = 25;
inline constexpr int SCREEN_CELLS = SCREEN_COLS * SCREEN_ROWS;    // 2000: one form record
inline constexpr int SCREEN_BYTES = SCREEN_CELLS * 2;             // 4000: one screen image

// Screen memory or an image: character, attribute, cell by cell, row by row.
using Screen = std::array<std::uint8_t, SCREEN_BYTES>;

// The index of the cell of column x, row y (both 1-based) in cell order.
constexpr int cell_index(int x, int y) { return (y - 1) * SCREEN_COLS + (x - 1); }

// The cell of column x, row y of screen memory or an image (SCREEN_BYTES):
// its character byte, then its attribute byte.
constexpr std::uint8_t* cell_at(std::uint8_t* screen, int x, int y) { return screen + 2 * cell_index(x, y); }
constexpr const std::uint8_t* cell_at(const std::uint8_t* screen, int x, int y) {
    return screen + 2 * cell_index(x, y);
}
constexpr std::uint8_t char_at(const std::uint8_t* screen, int x, int y) { return cell_at(screen, x, y)[0]; }
constexpr std::uint8_t attr_at(const std::uint8_t* screen, int x, int y) { return cell_at(screen, x, y)[1]; }
constexpr void put_cell(std::uint8_t* screen, int x, int y, std::uint8_t ch, std::uint8_t attr) {
    std::uint8_t* cell = cell_at(screen, x, y);
    cell[0] = ch;
    cell[1] = attr;
}

// Copies the character byte of each cell of screen memory or an image into
// `record`, in cell order: a form record.
constexpr void take_record(const std::uint8_t* screen, std::span<std::uint8_t, SCREEN_CELLS> record) {
    for (std::size_t i = 0; i < record.size(); ++i) record[i] = screen[2 * i];
}

// "80x25", for messages.
inline std::string screen_size_text() {
    return std::to_string(SCREEN_COLS) + "x" + std::to_string(SCREEN_ROWS);
}
