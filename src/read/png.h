// SPDX-License-Identifier: MIT
// The picture of an application as a PNG image, drawn by libansilove in the
// 9-pixel-wide code page 437 VGA font: 720 x 800 pixels for 80 x 50 cells.
#pragma once

#include <string>

#include "base/failure.h"
#include "read/art.h"

inline constexpr int PNG_WIDTH = ART_COLS * 9;
inline constexpr int PNG_HEIGHT = ART_ROWS * 16;

// Renders `pic` into `png` (the PNG file's bytes).  The blink bit is masked:
// a still image shows the cell's colours, never blinking ones.  Fails with
// libansilove's own error text, prefix "libansilove".
Failure png_of(const Picture& pic, std::string& png);
