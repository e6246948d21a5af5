// SPDX-License-Identifier: MIT
// Scene art files of an application: its picture as binary text (.bin) and
// as ANSI art (.ans), each with a SAUCE record.
//
// The picture is both screens stacked, 80 columns by 50 rows, each cell a
// character byte and the attribute the colour view shows it in (see
// view_colour.h).  An incomplete application (the general form alone) keeps
// the full height: its second screen is blank, light grey on black, so that
// every picture, file size and SAUCE record of the program has one size.
//
// Everything here is bytes in, bytes out; nothing touches a file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/screen.h"
#include "kit/sauce.h"
#include "read/application.h"

inline constexpr int ART_COLS = SCREEN_COLS;
inline constexpr int ART_ROWS = 2 * SCREEN_ROWS;
inline constexpr std::size_t ART_CELLS = static_cast<std::size_t>(ART_COLS) * ART_ROWS;
inline constexpr std::size_t ART_BYTES = 2 * ART_CELLS;  // 8000: the .bin data

// Character, attribute, cell by cell, row by row, as in screen memory.
using Picture = std::array<std::uint8_t, ART_BYTES>;

// The attribute of the second screen's cells of an incomplete application.
inline constexpr std::uint8_t BLANK_ATTR = 0x07;

Picture picture_of(const Application& app);


// The text fields of an application's SAUCE: title "HANDLE applies as ROLE"
// (or "HANDLE, incomplete"), author the handle ("?" when it scrolled off),
// the group, and the date of `mtime` (the file's modification time, seconds
// since 1970, in UTC); sizes and types left to the format.
Sauce sauce_of(const Application& app, std::int64_t mtime);

// CCYYMMDD of `mtime` in UTC.
std::string sauce_date(std::int64_t mtime);

// The bytes an ANSI viewer acts on instead of drawing them (Tab, line feed,
// carriage return, Ctrl-Z, Esc) are written as a stand-in glyph wherever this
// program writes character bytes as text (.ans data, SAUCE text), and 0x00 as
// a blank; every other byte is written as it is.
std::uint8_t text_byte(std::uint8_t b);

// The .bin file of `pic`: its 8000 bytes, Ctrl-Z, `sauce` as binary text
// (FileType 40 = width / 2, FileSize 8000).
void append_bin(std::string& out, const Picture& pic, Sauce sauce);

// The .ans file: the picture as ANSI art using only SGR 0, 1 (bright
// foreground), 5 (blink bit), 30-37 and 40-47, each row's trailing blanks on
// black trimmed (the last row keeps at least one cell, so viewers give the
// picture its full 50 rows), CR LF after a row that ends before column 80 and
// none after a full row; then Ctrl-Z and SAUCE (character, ANSi, 80 x 50,
// FileSize the bytes before the Ctrl-Z).
void append_ans(std::string& out, const Picture& pic, Sauce sauce);
