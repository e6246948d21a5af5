// SPDX-License-Identifier: MIT
// Loading a group's kit from its directory, and checking it.
//
// A kit's directory holds kit.json (its format is the manual page
// talapply-kit(5)) and the screen files it names (kit/screenfile.h).  A kit
// comes from a group, not from applicants, but is read as outside input:
// each file is read beneath the kit's directory only (no name, "..", or
// symbolic link leads out), must be a regular file and is read up to a
// fixed size; every number is range-checked before it is used, and every
// rule of kit/kit.h is checked.  Each fault is one line: `FILE:LINE:COLUMN:
// message` for a place in a file, `FILE: WHAT: message` for a table row or
// a setting of kit.json (WHAT as "field musician.rating", "role coder",
// "menu"), `FILE: message` for a whole file.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "kit/kit.h"

// The kit's table, in its directory.
inline constexpr const char* KIT_TABLE = "kit.json";
// The largest kit.json and screen file read.
inline constexpr std::size_t KIT_TABLE_MOST = 256 * 1024;
inline constexpr std::size_t KIT_SCREEN_MOST = 64 * 1024;
// The most fields a form may have.
inline constexpr std::size_t FORM_FIELDS_MOST = 200;

// Reads file `name` of the kit (as kit.json names it, or KIT_TABLE), up to
// `most` bytes: true with its bytes, or false with why not, in words.
using KitFileReader = std::function<bool(const std::string& name, std::size_t most, std::string& bytes, std::string& why)>;

// Makes `kit` from the files `read` gives; `shown` is the directory as the
// faults name its files ("DIR/NAME").  The faults in the order found;
// none: `kit` is sound.
std::vector<std::string> make_kit(const std::string& shown, const KitFileReader& read, Kit& kit);

// Loads the kit in directory `dir`; the faults as make_kit gives them
// (and one for a directory that cannot be opened).
std::vector<std::string> load_kit(const std::string& dir, Kit& kit);

// `s` with every byte other than printable ASCII as \xHH, for fault lines.
std::string shown_ascii(const std::string& s);
