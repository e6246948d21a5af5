// SPDX-License-Identifier: MIT
// A kit's screens as the group's artist drew them, read into screen images.
//
// Three kinds, told by the file name's extension (in any case):
// - .BIN: binary text, the 4000 bytes of a text-mode screen (console/
//   screen.h), optionally followed by Ctrl-Z and a SAUCE record;
// - .ANS: ANSI art, code page 437 bytes and the cursor and colour sequences
//   the editors write, optionally with SAUCE, whose width (TInfo1) and iCE
//   flag are honoured;
// - .scr: the project's drawing format (kit/drawing.h).
// Every image made holds the kit's screen rules (kit/kit.h): 80 columns
// by 25 rows, no control code in a cell, and no bright background under
// iCE colours (the form's terminals show attribute bit 7 as blink).  Each
// fault goes into the report as `FILE:LINE:COLUMN: message` (for .BIN and
// .ANS, LINE:COLUMN is the cell's row and column) or `FILE: message`.
#pragma once

#include <functional>
#include <string>

#include "console/screen.h"
#include "kit/drawing.h"

// Reads a drawing's bytes for read_screen: a .scr file's base, named by
// its stem; false when it cannot (the fault reported).
using BaseReader = std::function<bool(const std::string& stem, std::string& bytes)>;

// Makes `screen` from `bytes`, the file `shown` (as faults name it); true
// when it holds no fault.
bool read_screen(const std::string& shown, const std::string& bytes, const BaseReader& base, Screen& screen,
                 Report& report);
