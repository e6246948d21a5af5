// The bound the renderer's bytes are set against.
//
// For each frame, the fewest bytes of any painting of one of two kinds: one
// pass in reading order, or colour by colour (a pass per background of
// blanks, then a pass per attribute of glyphs, in every order of up to seven
// colours), each after a clear to any background or none, weighing every
// means the profile allows: cursor moves (CUP, CUF, CUB, CR, and on xterm
// CUU, CUD, LF, BS), writing cells again, a blank written with only its
// background right, ECH and EL over blanks of the current background, REP
// (only when `with_rep`), with every SGR state a blank may be written in.
// Each frame's bound starts from the terminal as the renderer left it.
// It is the painting search at its widest (PaintSearch::widest()); the
// renderer's own search is narrower, so it sends at least this.  Each frame's
// bytes are replayed in the model terminal and compared with the frame, so
// the bound is a real byte string that paints the same picture.
#pragma once

#include <string>

#include "console/profile.h"
#include "console/render.h"
#include "console/screen.h"
#include "screen_model.h"

// The model terminal of a profile: BBS terminals wrap as soon as the last
// column is written, and this one ignores DECAWM, the worst they do.
ModelOptions model_of(const Profile& profile);

// The model shows `video` and, when visible, the cursor.
bool model_shows(const ScreenModel& m, const std::uint8_t* video, const CursorState& cursor);

// The bound for the next frame, painted from what `renderer` knows of the
// terminal (so both start from the same state) and replayed in a copy of
// `model`, the terminal in that state: its bytes, and in `exact` whether the
// copy then shows the frame.
long bound_bytes(const Renderer& renderer, bool with_rep, const ScreenModel& model, const std::uint8_t* video,
                 const CursorState& cursor, bool& exact);
