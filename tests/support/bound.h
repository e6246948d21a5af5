// SPDX-License-Identifier: MIT
// What the renderer's bytes are set against, worked out apart from it.
//
// The one-pass optimum: for each frame, the exact shortest painting of one
// kind: a clear (SGR and ED 2) to any background colour in any SGR state, or
// none where what the terminal shows is known; then one pass in reading
// order over the cells, in any of the 256 SGR states at every cell, with
// every means the renderer may send in the profile: cursor moves (CUP, CUF,
// CUB, CR, and on xterm CUU, CUD, LF, BS, CHA) to any cell up to the next one to
// paint, writing a cell again where it already shows right, a blank written
// with only its background right, ECH and EL over blanks of the current
// background, and REP right after a glyph (where the profile allows REP);
// the cursor and DECTCEM, DECSCUSR and DECAWM as the frame needs them.  The
// rules are the renderer's (nothing written past the last column, no
// relative move after it unless the wrap is delayed and a CR comes first,
// on a BBS terminal the corner written only with a glyph, the cursor taken
// as unknown after ED 2).  It is a dynamic program over the cells × SGR
// states that shares no code with the renderer: it reads the terminal's
// state from the model terminal of the tests and works out sequence lengths
// itself.  It is a real byte string, replayed in the model terminal and
// compared with the frame, but not a bound: painting colour by colour, as
// the renderer also does, can be shorter.
//
// The lower bound: what no painting of the renderer's (any number of passes
// in any order, after one clear or none) can go below, each part counted on
// its own: every cell's last write, an SGR into every colour a glyph is
// written in, a byte of moves into every row or run of cells to paint, and
// the same cursor and mode sequences.  It is loose, but a bound.
//
// The colour-pass floor: a painting colour by colour found by a search too
// slow for a live link, with the same helpers and none of the renderer's
// (bound.cpp says how it searches); like the one-pass optimum a real byte
// string, not a bound.
#pragma once

#include <cstdint>
#include <string>

#include "console/profile.h"
#include "console/screen.h"
#include "console/terminal.h"
#include "support/screen_model.h"

// The model terminal of a profile: BBS terminals wrap as soon as the last
// column is written, and this one ignores DECAWM, the worst they do.
ModelOptions model_of(const Profile& profile);

// The model shows `video` and, when visible, the cursor.
bool model_shows(const ScreenModel& m, const std::uint8_t* video, const CursorState& cursor);

struct BoundFrame {
    std::string bytes;  // the shortest painting in one pass in reading order
    bool exact = false; // a copy of the model, fed them, shows the frame
    int lower = 0;      // no painting of the renderer's is shorter
};

// The one-pass optimum and the lower bound of the next frame on a terminal
// of `profile` (REP where profile.rep) that `model` stands for.  `known`: the terminal shows what
// the model shows, in its colours and cursor (false for the first frame,
// when nothing of the terminal is known).
BoundFrame one_pass_and_lower_bound(const Profile& profile, const ScreenModel& model, bool known,
                             const std::uint8_t* video, const CursorState& cursor);

// The colour-pass floor of the same frame: a painting colour by colour whose
// runs are ordered by a search too slow for a live link (bytes and exact as
// above; lower unset).
BoundFrame colour_pass_floor(const Profile& profile, const ScreenModel& model, bool known,
                             const std::uint8_t* video, const CursorState& cursor);
