// SPDX-License-Identifier: MIT
// The reader's outputs: the text view, JSON, JSON lines and CSV.
//
// Rules every output keeps, whatever the file holds:
// - it is valid UTF-8;
// - every character byte of a record is given as its code page 437 glyph,
//   the same in every output, as the screen showed it: a typed Tab is "○",
//   Ctrl-C "♥", 0x15 "§";
// - file names show control characters and bytes that are not UTF-8 as \xNN;
// - so no output holds a control code but its own line ends (and, in the
//   colour view, the SGR sequences it makes).
#pragma once

#include <string>
#include <string_view>

#include "read/application.h"

// A file name for messages, headers and exports: control characters (C0,
// DEL, C1), the bidirectional embeddings, overrides and isolates, and bytes
// that are not UTF-8 written as \xNN, everything else as it is.
std::string shown_name(std::string_view raw);

// The header line of an application in the text view, without its line end:
// the file, the handle and the role, or "incomplete", and for each form
// whose screen had scrolled "general form scrolled by 2 rows".
std::string header_line(const Application& app);

// Appends the text view of one application: its header line, then each of its
// screens as 25 lines of 80 columns, then, when it has a review with
// entries, "review: STATUS, N yes M no" and each entry on a line of its own
// (review_entry_text, indented by two).  Plain: trailing blanks trimmed.  Colour:
// a cell that holds its form image's character (the image shifted as the
// screen scrolled) in the image's attribute, any other (a typed answer, a row
// scrolled in) green on black, colours reset at each line end.
void append_text_view(std::string& out, const Application& app, bool colour);

// How a JSON object is laid out.
enum class JsonLayout {
    ARRAY_MEMBER,  // indented by two, as a member of the top-level array
    ONE_LINE,      // no line end inside, for JSON lines
};

// Appends the JSON object of one application (no line end after it):
//   {"file": name, "complete": bool, "role": "musician"|"coder"|"artist"|"dist"|null,
//    "scrolled": {"general": k, "role": k|null},
//    "answers": {"general": {key: answer|null, ...}, "role": {key: answer|null, ...}|null}}
// with the keys in the order of the field tables; an answer whose row
// scrolled off the top is null.  With a review, three members more:
//   "status": "trial", "votes": {member: "yes"|"no", ...},
//   "notes": [{"time": "2027-01-03T16:54:06Z", "member": m, "text": t}, ...]
// (votes by member name, notes in the file's order; members and notes as
// shown_name() gives them).
void append_json(std::string& out, const Application& app, JsonLayout layout);

// The framing of the JSON outputs.  An array (--json, an export's
// applications.json, a pack's): JSON_ARRAY_OPEN, each member appended by
// append_json_member, then json_array_close.  JSON lines: each object on a
// line of its own (append_json_line).
inline constexpr std::string_view JSON_ARRAY_OPEN = "[\n";
inline std::string_view json_array_close(bool empty) { return empty ? "]\n" : "\n]\n"; }
// A member of the array, with the separator from the member before it.
void append_json_member(std::string& out, const Application& app, bool first);
// A JSON line, its line end included.
void append_json_line(std::string& out, const Application& app);

// The CSV header row: file, role, the general form's keys, then every role's
// keys prefixed by the role's name ("musician_trackers"), then "scrolled",
// and with `reviews` "status", "votes_yes", "votes_no".  Ends in CRLF.
std::string csv_header(bool reviews, const Kit& kit = builtin_kit());

// Appends the CSV row of one application, ending in CRLF (RFC 4180); an
// answer scrolled off the top and another role's columns are empty; the
// last column says by how many rows each form's screen scrolled: "general 0
// role 2" ("general 0" for an incomplete file); then, with a review, its
// status and the numbers of yes and no votes.
void append_csv_row(std::string& out, const Application& app);

// "3 yes 1 no".
std::string votes_text(const Review& review);

// An entry as the text view and the gallery show it, every text through
// shown_name(): "2027-01-03T16:54:06Z nyx: vote yes".
std::string review_entry_text(const ReviewLine& line);

// One CSV field: a leading "=", "+", "-", "@", Tab or CR gets a "'" before it
// (spreadsheets would take it for a formula), then the field is quoted when
// it holds a comma, a quote or any control character, quotes doubled.
void append_csv_field(std::string& out, std::string_view value);
