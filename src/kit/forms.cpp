// SPDX-License-Identifier: MIT
#include "kit/forms.h"

#include "kit/kit.h"

#include <vector>

#include "screens/images.h"

// Field tables.  Rules: one field per line, in the order the cursor visits
// them; each field's column is the first blank cell of its gap, right after a
// "[", the "+" of "[++", the "-" of a phone number or the "/" between city and
// country; a full answer (limit - 1 characters) ends in the gap's last cell.
// The label is the field in plain words, as the line-by-line form asks for
// it; fields in a row with the same label are the lines of one answer.
// Checked at compile time: every limit from 2 to MOST_LIMIT, every full
// answer within its row.

// General information form.
static constexpr Field GEN_FIELDS[] = {
    // row col limit  key                       label
    {   8, 15,   23, "handle",                  "Handle" },
    {   8, 49,   29, "real_name",               "Real name" },
    {   9, 21,   24, "city",                    "City" },
    {   9, 45,   24, "country",                 "Country" },
    {   9, 75,    3, "age",                     "Age" },
    {  10, 27,    3, "voice_phone_country",     "Voice phone, country code" },
    {  10, 30,   15, "voice_phone_number",      "Voice phone, number" },
    {  10, 60,    3, "data_phone_country",      "Data phone, country code" },
    {  10, 63,   15, "data_phone_number",       "Data phone, number" },
    {  11, 33,    3, "scene_years",             "Years in the scene" },
    {  11, 74,    4, "short_nick",              "Short nick, three letters" },
    {  12, 28,   50, "groups",                  "Groups you are in" },
    {  16,  5,   72, "about_1",                 "About yourself" },
    {  17,  5,   72, "about_2",                 "About yourself" },
    {  18,  5,   72, "about_3",                 "About yourself" },
    {  19,  5,   72, "about_4",                 "About yourself" },
    {  20,  5,   72, "about_5",                 "About yourself" },
};

// Musician form.  Its free-text gaps are 71 cells: a full line meets the "]".
static constexpr Field MUSIC_FIELDS[] = {
    // row col limit  key                       label
    {   8, 51,   27, "trackers",                "Trackers and players you prefer" },
    {   9, 43,   35, "style",                   "Style of music you prefer" },
    {  10, 47,    3, "tracks_per_month",        "Tracks you make a month" },
    {  10, 74,    4, "likes_own_music",         "Do you like your music" },
    {  11, 39,    3, "months_experience",       "Months of experience" },
    {  11, 64,    5, "rating",                  "How good are you, of 1000" },
    {  12, 34,    5, "module_size_kb",          "Average module size in kB" },
    {  12, 74,    4, "chip_music",              "Can you do chip music" },
    {  16,  5,   72, "about_1",                 "Why take you as a musician" },
    {  17,  5,   72, "about_2",                 "Why take you as a musician" },
    {  18,  5,   72, "about_3",                 "Why take you as a musician" },
    {  19,  5,   72, "about_4",                 "Why take you as a musician" },
    {  20,  5,   72, "about_5",                 "Why take you as a musician" },
};

// Coder form.  Rows 17 to 20 take 71 characters into 72-cell gaps.
static constexpr Field CODE_FIELDS[] = {
    // row col limit  key                       label
    {   8, 49,   29, "languages",               "Languages you code in" },
    {   9, 25,    5, "rating",                  "How good are you, of 1000" },
    {   9, 63,   15, "preferred_languages",     "Languages you prefer" },
    {  10, 39,    3, "months_experience",       "Months of experience" },
    {  10, 74,    4, "gfx_oriented",            "Are you a gfx-oriented coder" },
    {  13,  5,   73, "work_1",                  "What you code and have done" },
    {  14,  5,   73, "work_2",                  "What you code and have done" },
    {  15,  5,   73, "work_3",                  "What you code and have done" },
    {  17,  5,   72, "why_1",                   "Why take you as a coder" },
    {  18,  5,   72, "why_2",                   "Why take you as a coder" },
    {  19,  5,   72, "why_3",                   "Why take you as a coder" },
    {  20,  5,   72, "why_4",                   "Why take you as a coder" },
};

// Artist form.  The three description lines start in columns 7, 6 and 5.
static constexpr Field ARTIST_FIELDS[] = {
    // row col limit  key                       label
    {   7, 66,    3, "months_experience",       "Months of experience painting" },
    {   8, 28,    5, "rating",                  "How good are you, of 1000" },
    {  10,  7,   71, "art_kind_1",              "Kind of art you make" },
    {  11,  6,   72, "art_kind_2",              "Kind of art you make" },
    {  12,  5,   73, "art_kind_3",              "Kind of art you make" },
    {  14, 17,   61, "atmosphere_1",            "Favourite picture atmosphere" },
    {  15,  5,   73, "atmosphere_2",            "Favourite picture atmosphere" },
    {  16,  5,   73, "atmosphere_3",            "Favourite picture atmosphere" },
    {  17, 62,    4, "days_per_picture",        "Days to complete a picture" },
};

// Distribution site / headquarters board form.  Within a row the fields run
// left to right, so each phone number follows the other fields of its row.
static constexpr Field DIST_FIELDS[] = {
    // row col limit  key                       label
    {   7, 29,   37, "board_name",              "Name of your board" },
    {   7, 74,    4, "nodes",                   "Nodes" },
    {   8, 22,    6, "max_speed_bps",           "Top speed in bps" },
    {   8, 55,    3, "phone_1_country",         "Board phone 1, country code" },
    {   8, 58,   20, "phone_1_number",          "Board phone 1, number" },
    {   9, 15,    5, "hd_size_gigs",            "Disk size in gigs" },
    {   9, 46,    5, "file_speed_days",         "File speed in days" },
    {   9, 55,    3, "phone_2_country",         "Board phone 2, country code" },
    {   9, 58,   20, "phone_2_number",          "Board phone 2, number" },
    {  10, 36,    5, "calls_per_day",           "Calls a day" },
    {  10, 55,    3, "phone_3_country",         "Board phone 3, country code" },
    {  10, 58,   20, "phone_3_number",          "Board phone 3, number" },
    {  11, 30,    7, "users",                   "Users on board" },
    {  11, 70,    8, "bbs_system",              "BBS software, such as PCB, PB or RA" },
    {  12, 29,   49, "affils_1",                "Your affiliations" },
    {  13,  5,   73, "affils_2",                "Your affiliations" },
    {  14,  5,   73, "affils_3",                "Your affiliations" },
    {  15,  5,   73, "affils_4",                "Your affiliations" },
    {  16,  5,   73, "affils_5",                "Your affiliations" },
    {  18,  5,   73, "why_1",                   "Why take your board" },
    {  19,  5,   73, "why_2",                   "Why take your board" },
    {  20,  5,   73, "why_3",                   "Why take your board" },
};

// A field table keeps to the rules checked at compile time.
template <std::size_t N>
constexpr bool fits(const Field (&fields)[N]) {
    for (const Field& f : fields)
        if (f.limit < 2 || f.limit > MOST_LIMIT || f.col < 1 || f.col + f.limit - 2 > SCREEN_COLS) return false;
    return true;
}
static_assert(fits(GEN_FIELDS) && fits(MUSIC_FIELDS) && fits(CODE_FIELDS) && fits(ARTIST_FIELDS) && fits(DIST_FIELDS));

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
    // form           menu_row  menu_label           spoken
    { &FORM_MUSIC,    17,       "apply as musician", "musician" },
    { &FORM_CODE,     18,       "  apply as coder ", "coder" },
    { &FORM_ARTIST,   19,       " apply as artist ", "artist" },
    { &FORM_DIST,     20,       " apply as dist/hq", "dist/hq board" },
};

const std::span<const Role> ROLES = ROLE_TABLE;

const Form* role_form(int role) { return role_form(builtin_kit(), role); }

std::span<const Form* const> all_forms() {
    static const std::vector<const Form*> FORMS = kit_forms(builtin_kit());
    return FORMS;
}

// What line mode says of the closing screen: its instructions, and the
// board and its sysops as the screen names them.
static const char* const CLOSING_SPOKEN[] = {
    "To apply, pack it with some of your recent works into an archive named {archive}, and upload it privately to our world headquarters board.",
    "The board: GREEN ABYSS +49-30-555-0172 V.34, sysops vael and morrow.",
    "After the upload, leave the sysop a note.",
};

const Kit& builtin_kit() {
    static const Kit KIT = {
        "TALVERIMOND",
        IMAGE_MAIN,
        IMAGE_END,
        &FORM_GEN,
        ROLES,
        // column width top bottom  plain colour, background  highlight colour, background
        {  33,    17,   16,  21,     7, 0,                       10, 2 },
        // column row colour  spoken
        {  1,     23,  15,     CLOSING_SPOKEN },
        {},
    };
    return KIT;
}

const Form* role_form(const Kit& kit, int role) {
    if (role < 1 || static_cast<std::size_t>(role) > kit.roles.size()) return nullptr;
    return kit.roles[static_cast<std::size_t>(role - 1)].form;
}

std::vector<const Form*> kit_forms(const Kit& kit) {
    std::vector<const Form*> forms{kit.general};
    for (const Role& r : kit.roles) forms.push_back(r.form);
    return forms;
}
