// SPDX-License-Identifier: MIT
// Output profiles: which sequences a terminal is sent and how a cell's
// character byte reaches it.
//
// A profile is an emulation (the control sequences the terminal understands),
// a charset (how glyphs are encoded) and whether REP may be used.  The
// renderer takes one; options choose it by the names in the tables below.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "console/sgr.h"

enum class Emulation { XTERM, ANSI_BBS };
enum class Charset { UTF8, CP437 };

struct Profile {
    Emulation emulation = Emulation::XTERM;
    Charset charset = Charset::UTF8;
    // REP (CSI n b) may repeat the last glyph.  Off unless the terminal is
    // known to honour it: tmux 3.3a ignores REP after a non-ASCII glyph.
    bool rep = false;
    bool operator==(const Profile&) const = default;
};

// What an emulation may be sent.  Sequences not named here (CUP, CUF, CUB,
// CR, ED 2, EL, SGR 0, 5, 30-37, 40-47, DECTCEM) every emulation takes.
struct EmulationTraits {
    Emulation emulation;
    const char* name;        // as options spell it
    bool vertical_moves;     // CUU, CUD, LF (raw: same column), BS
    bool cha;                // CHA (CSI n G): to a column of the row
    bool ech;                // ECH (CSI n X) erases n cells in the background colour
    bool rep;                // REP can be honoured at all (Profile::rep turns it on)
    SgrCodes sgr;            // the codes for bright and blink (console/sgr.h)
    bool cursor_shape;       // DECSCUSR: the visible cursor is an underline
    bool wrap_delayed;       // writing the last column leaves a pending wrap that CR ends;
                             // else the terminal may wrap at once: CUP only after it
    bool wrap_off;           // DECAWM: wrap off (CSI ? 7 l) while the form runs,
                             // on again (CSI ? 7 h) when the terminal is given back
};

// A charset: how a character byte of screen memory is sent.
struct CharsetTraits {
    Charset charset;
    const char* name;        // as options spell it
    bool utf8;               // the byte's glyph in UTF-8; else one code page 437 byte
};

const EmulationTraits& traits(Emulation e);
const CharsetTraits& traits(Charset c);

// The emulation or charset an option names ("xterm", "ansi-bbs"; "utf8",
// "cp437"); false when no table row has that name.
bool emulation_named(std::string_view name, Emulation& out);
bool charset_named(std::string_view name, Charset& out);

// Every output profile: each emulation in each charset, in the tables'
// order, without REP and then with it where the emulation can honour it.
std::vector<Profile> every_profile();
// A profile as the benchmarks and tests name it: "xterm utf8", "xterm cp437
// +REP".
std::string profile_name(const Profile& profile);

// A TERM that names no terminal able to move its cursor: unset, empty or
// "dumb".  Such a terminal gets neither the form nor colours.
bool term_is_dumb(const char* term);
