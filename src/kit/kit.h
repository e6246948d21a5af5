// SPDX-License-Identifier: MIT
// A group's form as data: the kit.
//
// A kit is the group's name, its main and closing screens, the general form
// and one form per role, the menu's box and colours and where the closing
// line goes.  The run, line mode and the reader take everything that differs
// from one group to another from here.  The built-in kit is TALVERIMOND's
// (kit/forms.h); a group's own is loaded from a directory (kit/load.h) and
// checked before it is used, so every kit handed on holds the rules below.
//
// Rules every kit holds:
// - the screens have no control code (below 0x20, or 0x7F) in any cell;
// - every field's gap (limit - 1 cells from its column) lies on its row of
//   the screen, no two gaps of a form share a cell, and 2 <= limit <=
//   MOST_LIMIT (kit/forms.h);
// - the general form has at least one field, its first the handle, which
//   names the file; a form's keys are unique within it, its name among the
//   forms;
// - 1 to (bottom - top + 1) roles, each with its own menu row within the
//   box, and a menu label of at most the box's width;
// - the closing line ("Your application was saved as" and the name, 43
//   characters) fits on its row, which is not the last (the line ends in a
//   line feed, which would scroll the last).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "kit/forms.h"

// The role menu's box, rows top to bottom of columns column to
// column + width - 1, and the colours of its entries.
struct MenuLook {
    std::uint8_t column;
    std::uint8_t width;
    std::uint8_t top;
    std::uint8_t bottom;
    std::uint8_t plain_color;
    std::uint8_t plain_background;
    std::uint8_t highlight_color;
    std::uint8_t highlight_background;
};

// The closing screen's line naming the saved file, and what line mode says
// in place of the screen after the file's name: plain sentences of printable
// ASCII, "{file}" in them the file's name and "{archive}" the archive's it
// goes into (its stem and ".ZIP").
struct ClosingLook {
    std::uint8_t column;
    std::uint8_t row;
    std::uint8_t color;
    std::span<const char* const> spoken;
};

// The most sentences, and the longest, a closing says.
inline constexpr std::size_t SPOKEN_MOST = 8;
inline constexpr std::size_t SENTENCE_MOST = 240;

// The width of the closing line.
inline constexpr int CLOSING_LINE_COLS = 43;

struct Kit {
    std::string group;             // printable ASCII, 1 to GROUP_MOST characters
    const std::uint8_t* main;      // the main screen, with the menu's entries drawn plain
    const std::uint8_t* end;       // the closing screen
    const Form* general;
    std::span<const Role> roles;   // in the order of the menu, from its top
    MenuLook menu;
    ClosingLook closing;
    // What a loaded kit's pointers point into; copies share it.
    std::shared_ptr<const void> store;
};

// The longest group name: the width of SAUCE's group field.
inline constexpr std::size_t GROUP_MOST = 20;

// TALVERIMOND's kit, made from kit/forms.h and the images of src/screens.
const Kit& builtin_kit();

// The form of role number `role` (from 1); nullptr for a number not a role.
const Form* role_form(const Kit& kit, int role);

// Every form of the kit: the general one, then the roles' in their order.
std::vector<const Form*> kit_forms(const Kit& kit);
