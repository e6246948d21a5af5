// SPDX-License-Identifier: MIT
// The first screen's paintings, worked out at build time (mkpaintings): the
// screen a run without options puts on view first, painted by the
// renderer's search at its widest on a terminal that shows nothing known, in
// every output profile, on a terminal of the screen's size and on a larger
// one.  The renderer sends one of them where it fits (console/paint.h:
// paint_known) instead of searching, so that the first screen goes out
// sooner and in the fewest bytes the search finds.
#pragma once

#include "console/paint.h"

extern const KnownPaintings FIRST_PAINTINGS;
