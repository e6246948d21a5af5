// The reader's three outputs: the text view, JSON and CSV.
//
// Rules every output keeps, whatever the file holds:
// - it is valid UTF-8;
// - the text view draws every character byte as its code page 437 glyph, so
//   no byte of a file reaches the terminal as a control code; its only
//   control codes are line feeds and, in colour, the SGR sequences it makes;
// - exported answers are what was typed, control characters included (JSON
//   escapes them, CSV quotes them); see Controls in application.h.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "read/application.h"

// A file name for messages and headers: control characters (C0, DEL, C1) and
// bytes that are not UTF-8 written as \xNN, everything else as it is.
std::string shown_name(std::string_view raw);

// A file name as a UTF-8 string for JSON and CSV: bytes that are not UTF-8
// written as \xNN, everything else as it is.
std::string utf8_name(std::string_view raw);

// The header line of an application in the text view, without its line end:
// the file, the handle and the role, or "incomplete".
std::string header_line(const Application& app);

// Appends the text view of one application: its header line, then each of its
// screens as 25 lines of 80 columns.  Plain: trailing blanks trimmed.  Colour:
// a cell that holds its form image's character in the image's attribute, any
// other (a typed answer) green on black, colours reset at each line end.
void append_text_view(std::string& out, const Application& app, bool colour);

// One screen (a record and the image of its form) in the text view.
void append_screen(std::string& out, const Record& record, const std::uint8_t* image, bool colour);

// The JSON object of one application:
//   {"file": name, "complete": bool, "role": "musician"|"coder"|"artist"|"dist"|null,
//    "answers": {"general": {key: answer, ...}, "role": {key: answer, ...}|null}}
// with the keys in the order of the field tables.
nlohmann::ordered_json json_of(const Application& app);

// `value` as JSON text, indented; DEL and the C1 controls are written as
// \u escapes too, so the text holds no control code but its line feeds.
std::string json_text(const nlohmann::ordered_json& value);

// The CSV header row: file, role, the general form's keys, then every role's
// keys prefixed by the role's name ("musician_trackers").  Ends in CRLF.
std::string csv_header();

// Appends the CSV row of one application, ending in CRLF (RFC 4180).  For a
// terminal (`terminal`), control characters in answers are shown as glyphs
// and file names as shown_name() gives them, so nothing reaches it as a
// control code.
void append_csv_row(std::string& out, const Application& app, bool terminal);

// One CSV field: a leading "=", "+", "-", "@", Tab or CR gets a "'" before it
// (spreadsheets would take it for a formula), then the field is quoted when
// it holds a comma, a quote or any control character (CR, LF, Tab, Esc ...),
// quotes doubled.
void append_csv_field(std::string& out, std::string_view value);
