// The five forms as data: a screen image and the ordered table of its fields.
//
// Shared by the form (which reads the fields) and the reader (which takes the
// answers back out of a saved screen), so both agree on every gap.
#pragma once

#include <cstdint>
#include <span>

#include "console/screen.h"

// The role chosen on the menu.
enum : std::int16_t {
    ROLE_MUSIC = 1,
    ROLE_CODE = 2,
    ROLE_ARTIST = 3,
    ROLE_DIST = 4,
};

// A form record: the SCREEN_CELLS character bytes of a filled-in form's
// screen, row by row, without attributes; the application file is two of them.

// One gap of a form.  Row and column are 1-based as gotoxy takes them and
// name the gap's first cell; at most limit - 1 characters can be typed into
// it.  `key` is the field's stable name in exported data (snake_case, unique
// within its form); `label` the field in plain words, as a question asks for
// it (fields in a row with one label are the lines of one answer).
struct Field {
    std::uint8_t row;
    std::uint8_t col;
    std::uint8_t limit;
    const char* key;
    const char* label;
};

// A form: its image, its fields in reading order, its short name, and its
// name in plain words.
struct Form {
    const std::uint8_t* image;
    std::span<const Field> fields;
    const char* name;
    const char* spoken;
};

extern const Form FORM_GEN;
extern const Form FORM_MUSIC;
extern const Form FORM_CODE;
extern const Form FORM_ARTIST;
extern const Form FORM_DIST;

// The form of a role, ROLE_MUSIC to ROLE_DIST; nullptr for any other value.
const Form* role_form(int role);
