// SPDX-License-Identifier: MIT
// The colour in which the reader shows a cell of a saved form: the rule
// shared by the colour view and the art files made from an application.
//
// Row y of a saved screen shows its form image's row y + scrolled (below the
// image's last row, the rows that scrolled in).  A cell that holds the
// image's character there is shown in the image's attribute; any other cell
// (a typed answer, a row scrolled in) in the colour answers are typed in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "console/screen.h"
#include "read/application.h"

// Green on black: the colour in which answers are typed, and in which the
// rows that come in when the screen scrolls are blank.
inline constexpr std::uint8_t ANSWER_ATTR = 0x02;

// The attribute of column x, row y (1-based) of `saved`.
inline std::uint8_t shown_attribute(const SavedForm& saved, int x, int y) {
    const int image_row = y + saved.scrolled;
    if (image_row > SCREEN_ROWS) return ANSWER_ATTR;
    const std::uint8_t* cell = cell_at(saved.form->image, x, image_row);
    return record_cell(saved.record, x, y) == cell[0] ? cell[1] : ANSWER_ATTR;
}
