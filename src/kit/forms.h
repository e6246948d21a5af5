// SPDX-License-Identifier: MIT
// The five forms as data: a screen image and the ordered table of its fields.
//
// Shared by the form (which reads the fields) and the reader (which takes the
// answers back out of a saved screen), so both agree on every gap.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>

#include "console/screen.h"

// A form record: the SCREEN_CELLS character bytes of a filled-in form's
// screen, row by row, without attributes; the application file is two of them.

// One gap of a form.  Row and column are 1-based as gotoxy takes them and
// name the gap's first cell; at most limit - 1 characters can be typed into
// it.  `key` is the field's stable name in exported data (snake_case, unique
// within its form); `label` the field in plain words, as a question asks for
// it (fields in a row with one label are the lines of one answer).  A
// `required` field's answer may not be left empty in line mode's review; the
// full screen takes whatever Enter ends.
struct Field {
    std::uint8_t row;
    std::uint8_t col;
    std::uint8_t limit;
    const char* key;
    const char* label;
    bool required = false;
};

// The largest limit a field may have: the line buffer it is read into
// (app/run.h) holds the limit's characters with their count and a zero byte.
inline constexpr int MOST_LIMIT = 78;

// A form: its image, its fields in reading order, and its short name.
struct Form {
    const std::uint8_t* image;
    std::span<const Field> fields;
    const char* name;
};

extern const Form FORM_GEN;
extern const Form FORM_MUSIC;
extern const Form FORM_CODE;
extern const Form FORM_ARTIST;
extern const Form FORM_DIST;

// A role an applicant can choose: the form filled in after the general one
// and the role's entry on the menu, its label standing from the menu's column
// of `menu_row`; `spoken` names it in plain words, as the line-by-line form
// asks for it.
struct Role {
    const Form* form;
    std::uint8_t menu_row;
    const char* menu_label;
    const char* spoken;
};

// Every role, in the order of the menu (see forms.cpp).  A role's number is
// its place in this table, from 1; the saved file does not hold it, and the
// role's name is its form's.
extern const std::span<const Role> ROLES;

// The form of role number `role` of the built-in kit; nullptr for a number
// not in ROLES.
const Form* role_form(int role);

// Every form: the general one, then the roles' in the order of ROLES.
std::span<const Form* const> all_forms();

// What make(form) gives, made for each of all_forms() when first asked for
// (one table for each T and `make`); `form` must be one of them.
template <typename T, typename Make>
const T& made_per_form(const Form& form, Make make) {
    static const std::unordered_map<const Form*, T> TABLE = [&make] {
        std::unordered_map<const Form*, T> t;
        for (const Form* f : all_forms()) t.emplace(f, make(*f));
        return t;
    }();
    return TABLE.at(&form);
}
