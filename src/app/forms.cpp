#include "app/forms.h"

#include <vector>

#include "screens/images.h"

// Field tables.  Rules: one field per line, in the order the cursor visits
// them; each field's column is the first blank cell of its gap, right after a
// "[", the "+" of "[++", the "-" of a phone number or the "/" between city and
// country; a full answer (limit - 1 characters) ends in the gap's last cell.

// General information form.
static const Field GEN_FIELDS[] = {
    // row col limit  key
    {   8, 15,   23, "handle" },
    {   8, 49,   29, "real_name" },
    {   9, 21,   24, "city" },
    {   9, 45,   24, "country" },
    {   9, 75,    3, "age" },
    {  10, 27,    3, "voice_phone_country" },
    {  10, 30,   15, "voice_phone_number" },
    {  10, 60,    3, "data_phone_country" },
    {  10, 63,   15, "data_phone_number" },
    {  11, 33,    3, "scene_years" },
    {  11, 74,    4, "short_nick" },
    {  12, 28,   50, "groups" },
    {  16,  5,   72, "about_1" },
    {  17,  5,   72, "about_2" },
    {  18,  5,   72, "about_3" },
    {  19,  5,   72, "about_4" },
    {  20,  5,   72, "about_5" },
};

// Musician form.  Its free-text gaps are 71 cells: a full line meets the "]".
static const Field MUSIC_FIELDS[] = {
    // row col limit  key
    {   8, 51,   27, "trackers" },
    {   9, 43,   35, "style" },
    {  10, 47,    3, "tracks_per_month" },
    {  10, 74,    4, "likes_own_music" },
    {  11, 39,    3, "months_experience" },
    {  11, 64,    5, "rating" },
    {  12, 34,    5, "module_size_kb" },
    {  12, 74,    4, "chip_music" },
    {  16,  5,   72, "about_1" },
    {  17,  5,   72, "about_2" },
    {  18,  5,   72, "about_3" },
    {  19,  5,   72, "about_4" },
    {  20,  5,   72, "about_5" },
};

// Coder form.  Rows 17 to 20 take 71 characters into 72-cell gaps.
static const Field CODE_FIELDS[] = {
    // row col limit  key
    {   8, 49,   29, "languages" },
    {   9, 25,    5, "rating" },
    {   9, 63,   15, "preferred_languages" },
    {  10, 39,    3, "months_experience" },
    {  10, 74,    4, "gfx_oriented" },
    {  13,  5,   73, "work_1" },
    {  14,  5,   73, "work_2" },
    {  15,  5,   73, "work_3" },
    {  17,  5,   72, "why_1" },
    {  18,  5,   72, "why_2" },
    {  19,  5,   72, "why_3" },
    {  20,  5,   72, "why_4" },
};

// Artist form.  The three description lines start in columns 7, 6 and 5.
static const Field ARTIST_FIELDS[] = {
    // row col limit  key
    {   7, 66,    3, "months_experience" },
    {   8, 28,    5, "rating" },
    {  10,  7,   71, "art_kind_1" },
    {  11,  6,   72, "art_kind_2" },
    {  12,  5,   73, "art_kind_3" },
    {  14, 17,   61, "atmosphere_1" },
    {  15,  5,   73, "atmosphere_2" },
    {  16,  5,   73, "atmosphere_3" },
    {  17, 62,    4, "days_per_picture" },
};

// Distribution site / headquarters board form.  Within a row the fields run
// left to right, so each phone number follows the other fields of its row.
static const Field DIST_FIELDS[] = {
    // row col limit  key
    {   7, 29,   37, "board_name" },
    {   7, 74,    4, "nodes" },
    {   8, 22,    6, "max_speed_bps" },
    {   8, 55,    3, "phone_1_country" },
    {   8, 58,   20, "phone_1_number" },
    {   9, 15,    5, "hd_size_gigs" },
    {   9, 46,    5, "file_speed_days" },
    {   9, 55,    3, "phone_2_country" },
    {   9, 58,   20, "phone_2_number" },
    {  10, 36,    5, "calls_per_day" },
    {  10, 55,    3, "phone_3_country" },
    {  10, 58,   20, "phone_3_number" },
    {  11, 30,    7, "users" },
    {  11, 70,    8, "bbs_system" },
    {  12, 29,   49, "affils_1" },
    {  13,  5,   73, "affils_2" },
    {  14,  5,   73, "affils_3" },
    {  15,  5,   73, "affils_4" },
    {  16,  5,   73, "affils_5" },
    {  18,  5,   73, "why_1" },
    {  19,  5,   73, "why_2" },
    {  20,  5,   73, "why_3" },
};

const Form FORM_GEN = {IMAGE_GEN, GEN_FIELDS, "general"};
const Form FORM_MUSIC = {IMAGE_MUSIC, MUSIC_FIELDS, "musician"};
const Form FORM_CODE = {IMAGE_CODE, CODE_FIELDS, "coder"};
const Form FORM_ARTIST = {IMAGE_ARTIST, ARTIST_FIELDS, "artist"};
const Form FORM_DIST = {IMAGE_DIST, DIST_FIELDS, "dist"};

// The roles.  Rules: one per line, in the order of the menu, which is also
// the order in which the reader tries their forms' titles and the order of
// their columns in CSV; each menu label is exactly 17 characters, blanks
// included, and stands in the same cells of IMAGE_MAIN (from the menu's
// column), one row below the one before.
static const Role ROLE_TABLE[] = {
    // form           menu_row  menu_label
    { &FORM_MUSIC,    17,       "apply as musician" },
    { &FORM_CODE,     18,       "  apply as coder " },
    { &FORM_ARTIST,   19,       " apply as artist " },
    { &FORM_DIST,     20,       " apply as dist/hq" },
};

const std::span<const Role> ROLES = ROLE_TABLE;

const Form* role_form(int role) {
    if (role < 1 || static_cast<std::size_t>(role) > ROLES.size()) return nullptr;
    return ROLES[static_cast<std::size_t>(role - 1)].form;
}

std::span<const Form* const> all_forms() {
    static const std::vector<const Form*> FORMS = [] {
        std::vector<const Form*> forms{&FORM_GEN};
        for (const Role& r : ROLES) forms.push_back(r.form);
        return forms;
    }();
    return FORMS;
}
