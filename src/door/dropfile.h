// SPDX-License-Identifier: MIT
// Drop files: what a board tells a door about the call.
//
// Three layouts are read, LF, CR LF or CR line ends alike, an old DOS
// end-of-file byte (0x1A) at the end ignored, their text code page 437:
// - DOOR32.SYS, 11 lines: comm type and handle, time left, emulation, node;
// - DOOR.SYS, 52 lines, or the original 31-line form: node, time left,
//   graphics mode;
// - DORINFO1.DEF, 13 lines: the caller's name, graphics, minutes left; the
//   node is in the file's name (DORINFOn.DEF, or DORINFO.n).
// DOOR.SYS and DORINFO1.DEF name a COM port; a door on these boards always
// talks to its standard input and output, so the port is not used.
// The layout is told from the first line: "COMn:" is DOOR.SYS; so is a file
// named DOOR.SYS (any case), whose first line is then reported as DOOR.SYS's;
// a file named as DORINFO's, or whose fourth line is "COMn", is DORINFO1.DEF;
// one of 31 lines or more is DOOR.SYS; anything else is DOOR32.SYS.
//
// Parsing is pure; reading the file and looking at the socket handle are the
// two I/O steps, kept apart.  A short, oversized or malformed file is a
// Failure naming the line ("DOOR32.SYS line 9: ..."), never a crash.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/failure.h"

// The largest drop file read, and the longest line.  Real ones are a few
// hundred bytes; anything past these is not a drop file.
inline constexpr std::size_t DROPFILE_MAX_BYTES = 16384;
inline constexpr std::size_t DROPFILE_MAX_LINE = 255;

// Time left, after clamping: at least a minute, at most a day.  A time of 0
// or below is no time limit given: boards write it for a caller whose time
// is not limited (a sysop, an exempt user), since none starts a door for a
// caller who has no time left; such a caller still gets a limit, an hour.
inline constexpr int DROPFILE_MIN_SECONDS = 60;
inline constexpr int DROPFILE_MAX_SECONDS = 24 * 60 * 60;
inline constexpr int DROPFILE_UNSET_SECONDS = 60 * 60;

enum class DropFormat { door32, doorsys, dorinfo };

// How the caller is reached.  local: the terminal on standard input and
// output; telnet: the open socket `handle` (see drop_socket).
enum class DropComm { local, telnet };

// What the caller's terminal shows.  Every one but ascii understands ANSI.
enum class DropEmulation { ascii, ansi, avatar, rip, max_graphics };

struct DropFile {
    DropFormat format = DropFormat::door32;
    DropComm comm = DropComm::local;
    int handle = -1;            // DOOR32.SYS line 2, as written; -1 when none
    int seconds_left = 0;       // clamped to DROPFILE_MIN/MAX_SECONDS
    DropEmulation emulation = DropEmulation::ansi;
    int node = 0;
    // For logs only (the applicant still types a handle): the board's bytes,
    // control bytes replaced by '?'.  alias is empty where the file has none.
    std::string real_name;
    std::string alias;
};

// Parses the bytes of a drop file into `drop`.  Refused with a Failure: a
// serial comm type, a file of neither layout, a missing, overlong or
// malformed line that talapply reads, control bytes (NUL included) in any
// line, a UTF-8 byte order mark at the start.  An ASCII caller is not
// refused: the form asks it line by line.
// `name` is the file's name (a path is fine), which may tell the layout.
Failure parse_dropfile(std::string_view bytes, DropFile& drop, std::string_view name = {});

// The link of a file parse_dropfile refused, as far as its first lines tell
// it (DOOR32.SYS's comm type and handle), so that the caller can be told;
// standard input and output where they do not.
DropFile drop_link_of(std::string_view bytes, std::string_view name = {});

// The layout's name: "DOOR32.SYS", "DOOR.SYS", "DORINFO1.DEF".
const char* drop_format_name(DropFormat f);

// For a sysop setting a board up: each line of the file, its number, what
// the layout says it is and its value (control bytes as '?', a password
// never shown; code page 437 as UTF-8), marked where talapply reads it, then what talapply makes
// of the file (link, time limit, emulation).  The Failure of a bad file,
// as parse_dropfile gives it; `text` is written either way.
Failure describe_dropfile(std::string_view bytes, std::string_view name, std::string& text);

// I/O: reads the drop file at `path` into `bytes`: a regular file only, at
// most DROPFILE_MAX_BYTES, opened without blocking (a FIFO or device is
// refused, never waited on).  The Failure names the path and errno's text.
Failure read_dropfile(const char* path, std::string& bytes);

// I/O: the socket to talk to the caller on, or -1 for standard input and
// output.  -1 also when the handle is -1 or not an open socket, as boards
// write it for a standard I/O door.
int drop_socket(const DropFile& drop);
