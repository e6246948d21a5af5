// The seven full-screen images of the program, as constant data.
//
// Each image is 4000 bytes in the layout of the PC's 80x25 colour text screen:
// 25 rows of 80 cells from the top row, each cell a code page 437 character
// byte followed by its attribute byte.  The cell of column x, row y (1-based)
// begins at byte 160 * (y - 1) + 2 * (x - 1).  No cell holds a character code
// below 0x20 and no attribute sets the blink bit; the build step that makes
// these blocks from the drawings in this folder refuses any image that would.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t IMAGE_SIZE = 4000;

extern const std::uint8_t IMAGE_MAIN[IMAGE_SIZE];    // logo and role menu
extern const std::uint8_t IMAGE_END[IMAGE_SIZE];     // closing screen
extern const std::uint8_t IMAGE_GEN[IMAGE_SIZE];     // general information form
extern const std::uint8_t IMAGE_MUSIC[IMAGE_SIZE];   // musician form
extern const std::uint8_t IMAGE_CODE[IMAGE_SIZE];    // coder form
extern const std::uint8_t IMAGE_ARTIST[IMAGE_SIZE];  // artist form
extern const std::uint8_t IMAGE_DIST[IMAGE_SIZE];    // distribution site / headquarters board form
