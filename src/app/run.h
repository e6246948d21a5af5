// SPDX-License-Identifier: MIT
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

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "app/appfile.h"
#include "console/console.h"
#include "base/failure.h"
#include "kit/kit.h"

// What the run tells on_save after each save: what the file now holds.
struct SaveNotice {
    std::string file;    // the file's name in the directory, a UTF-8 path component
    std::string handle;  // the handle as typed, code page 437
    int role = 0;        // the role number, from 1 (the kit's roles)
    bool complete = false;  // both forms: false after the first save
};

// How a run is set up.
struct RunSettings {
    const Kit* kit = &builtin_kit();          // the group's form, checked (kit/kit.h)
    SavePolicy policy = SavePolicy::REPLACE;  // for a file of the name from an earlier run
    std::string where;                        // the directory as error lines name it; "": none
    // Called right after the handle has formed the file's name (UTF-8).
    std::function<void(const std::string& name)> on_name;
    // Called before the first save; a failure ends the run there, as a
    // failed save does.
    std::function<Failure()> admit;
    // Called after each save that succeeded, before the run goes on.
    std::function<void(const SaveNotice&)> on_save;
};

Failure run(Console& con, int dirfd, const RunSettings& settings = {});

// The steps of a run that the line-by-line form (app/lines.h) takes too, so
// that both leave the same screens.
// Copies a whole image into screen memory; cursor and colours stay.
void show_image(Console& con, const std::uint8_t* image);
// Opens a form: its image copied whole, the cursor shown, green on black for
// what is typed.
void open_form(Console& con, const std::uint8_t* image);
// Reads one field with cgets into the line buffer `line` (LINE_BUFFER_SIZE
// bytes): the answer is echoed into the gap and stays on the screen.
void read_field(Console& con, std::span<char> line, const Field& field);
// The kit's closing screen, with the saved file named on its closing line.
void show_closing(Console& con, const Kit& kit, const AppFile& file);
// Names the application file after the handle (code page 437, as typed),
// and tells settings.on_name.
void name_file(AppFile& file, const char* handle, const RunSettings& settings);
// Saves the screen as the general form's record in a file of the name
// (once settings.admit lets it), or appends it as the role form's, and
// tells settings.on_save.  The failure of the step, if any.
Failure save_general_form(const Console& con, AppFile& file, int dirfd, const std::string& handle, int role,
                          const RunSettings& settings);
Failure save_role_form(const Console& con, AppFile& file, int dirfd, const std::string& handle, int role,
                       const RunSettings& settings);
// The size of the line buffer of read_field: a field's limit and 2
// (kit/forms.h).
inline constexpr int LINE_BUFFER_SIZE = MOST_LIMIT + 2;
