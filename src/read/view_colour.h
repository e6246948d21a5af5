// The colour in which the reader shows a cell of a received form: the one
// rule shared by the colour view and the art files made from an application.
//
// A cell that holds its form image's character is shown in the image's
// attribute; any other cell holds something typed and is shown in the colour
// answers are typed in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "read/application.h"

// Green on black: the colour in which answers are typed.
inline constexpr std::uint8_t ANSWER_ATTR = 0x02;

// The attribute of cell `cell` (cell order) of `record`, whose form image is
// `image` (character and attribute bytes, cell by cell).
inline std::uint8_t shown_attribute(const Record& record, const std::uint8_t* image, std::size_t cell) {
    return record[cell] == image[2 * cell] ? image[2 * cell + 1] : ANSWER_ATTR;
}
