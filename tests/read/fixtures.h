// Applications for the reader's tests: made by running the form through the
// in-memory terminal, or put together from the form images.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kit/forms.h"
#include "support/files.h"
#include "support/roles.h"
#include "console/screen.h"
#include "read/application.h"

// What an applicant types: the role and one answer per field of each form,
// as UTF-8 text (control characters standing for themselves).
struct Typed {
    int role = ROLE_MUSIC;
    std::vector<std::string> general;
    std::vector<std::string> answers;
};

// A filled-in answer for every field of `form`, each limit - 1 characters
// long: letters, code page 437 letters (ä é ñ ...), control characters that
// stay in their gap and show as glyphs (Tab ○, Esc ←, Ctrl-C ♥, 0x15 §,
// DEL ...), and CSV and spreadsheet troublemakers (",", '"', "=", "-", "@").
// `seed` varies the mix.
std::vector<std::string> sample_answers(const Form& form, int seed);

// The answers for a whole application of `role`.
Typed sample_application(int role, int seed);

// The answer that scrolls the screen by two rows when typed into a form's
// last line on row 20: a few characters, seven Ctrl-J, and a word that lands
// on the bottom row.
extern const char* const SCROLLING_ANSWER;

// `text` as the screen shows it: each control character as the glyph of
// its code (Tab "○", Esc "←"), every other character as it is.
std::string as_glyphs(std::string_view text);

// The key codes that type UTF-8 `text`: a control character as its code,
// any other character as its code page 437 byte.
std::vector<int> keys_for(std::string_view text);

// The file that the run saved, and the screen on view when each form was
// saved (characters and attributes).
struct RunResult {
    std::string path;
    Screen general{};
    Screen role{};
};

// Runs the form in the in-memory terminal, typing `typed` from the menu on,
// with `dir` as the application's directory (empty before).  On failure
// (the run did not end on the closing screen, or left no single file) sets
// *error.
RunResult run_application(const std::string& dir, const Typed& typed, std::string* error);

// The file that a run of the form typing `typed` saves (run_application in a
// directory of its own): whole, or with `general_only` its first record
// alone, as a run that ended after the general form leaves it.  On failure
// sets *error and gives "".
std::string saved_application(const Typed& typed, bool general_only, std::string* error);

// Writes `bytes` into `field`'s gap of `record`, as many as the gap takes.
void place(Record& record, const Field& field, std::string_view bytes);

// The bytes of a file holding `general` and, when given, `second`.
std::string file_bytes(const Record& general, const Record* second);

