// One run of the application form, from the main screen to the closing screen.
//
// The run shows the main screen and its role menu, then the general form and
// the chosen role's form, and saves each form as it is completed into the
// application file in `dirfd`.  It ends in one of three ways: Esc on the menu
// (no failure, no file touched), a failed file step (the failure, status 1;
// the form stays on view, and its line is to be written once the terminal is
// given back), or the closing screen naming the saved file (no failure).
// Whatever the way, the last screen has been put on view when it returns.
// TerminalClosed from the terminal passes through.
#pragma once

#include "app/appfile.h"
#include "console/console.h"
#include "console/failure.h"

// How a run is set up.
struct RunSettings {
    SavePolicy policy = SavePolicy::REPLACE;  // for a file of the name from an earlier run
};

Failure run(Console& con, int dirfd, const RunSettings& settings = {});
