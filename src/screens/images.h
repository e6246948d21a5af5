// SPDX-License-Identifier: MIT
// The seven full-screen images of the program, as constant data.
//
// Each image is a Screen's worth of bytes (console/screen.h): the rows from the
// top, each cell a code page 437 character byte followed by its attribute
// byte, the cell of column x, row y at cell_at(image, x, y).  No cell
// holds a character code below 0x20 and no attribute sets the blink bit; the
// build step that makes these blocks from the drawings in this folder refuses
// any image that would.
#pragma once

#include <cstdint>

#include "console/screen.h"

extern const std::uint8_t IMAGE_MAIN[SCREEN_BYTES];    // logo and role menu
extern const std::uint8_t IMAGE_END[SCREEN_BYTES];     // closing screen
extern const std::uint8_t IMAGE_GEN[SCREEN_BYTES];     // general information form
extern const std::uint8_t IMAGE_MUSIC[SCREEN_BYTES];   // musician form
extern const std::uint8_t IMAGE_CODE[SCREEN_BYTES];    // coder form
extern const std::uint8_t IMAGE_ARTIST[SCREEN_BYTES];  // artist form
extern const std::uint8_t IMAGE_DIST[SCREEN_BYTES];    // distribution site / headquarters board form
