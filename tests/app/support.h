// What the application's tests share besides the test terminal and the
// temporary directory (tests/support): file helpers, whole runs, whole-screen
// checks and the keys of the menu and the forms.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/forms.h"
#include "app/run.h"
#include "console/screen.h"
#include "support/files.h"
#include "support/memory_terminal.h"
#include "support/roles.h"
#include "support/temp_dir.h"

// Permission bits of a file (lstat), or -1.
int file_mode(const std::string& path);

// Runs the application on `term` with its file going into `dirfd`.
Failure run_on(MemoryTerminal& term, int dirfd, const RunSettings& settings = {});

// A screen image as a Screen, and text written onto one (bytes of code page
// 437, one per cell, from column `col` of row `row`).
Screen screen_of(const std::uint8_t* image);
void put_text(Screen& screen, int col, int row, std::string_view text, std::uint8_t attr);

// Row y of a screen's attributes as hexadecimal pairs.
std::string attr_row(const std::uint8_t* video, int y);
// The character bytes of a screen, as a record.
std::string chars_of(const std::uint8_t* video);

// Compares two screens row by row, glyphs and attributes.
::testing::AssertionResult same_screen(const std::uint8_t* actual, const Screen& expected);

// Keys: n times Enter (choose(role) is in support/roles.h).
std::vector<int> enters(std::size_t n);
std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b);
// The bytes of `text` as key codes.
std::vector<int> typed(std::string_view text);

inline constexpr std::uint8_t TYPED = 0x02;  // green on black, what the forms echo
