// SPDX-License-Identifier: MIT
// The application form line by line, for screen readers, braille lines and
// terminals that cannot move a cursor (link/lines.h).
//
// The same run as the full screen's (app/run.h), asked as questions: a
// greeting, the role as a numbered question, each field of the general form
// and then of the role's form as one question, and after each form a review
// of its answers, where a number asks that field again, S saves the form and
// Q leaves without saving it.  Every answer is typed into the gap of the
// form's screen in the console's screen memory, with the console's own line
// input, so a form's record is the one the full screen saves for the same
// typed answers; an answer longer than its gap is refused and asked again,
// never cut.  The general form is saved (first save) once its review says S,
// the role form appended once its review does, and the closing screen's
// words are said with the closing line, as the full screen prints it.
//
// It ends as run() does: no failure after the closing screen or a Q (the
// general form stays saved after a Q on the role form), a failed file step's
// Failure; TerminalClosed from the link passes through.
#pragma once

#include "app/run.h"
#include "link/lines.h"

Failure run_lines(LineLink& link, int dirfd, const RunSettings& settings = {});
