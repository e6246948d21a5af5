// SPDX-License-Identifier: MIT
// A received application: the two form records of a .APP file, checked and
// taken apart.
//
// A .APP file is the general form's record, the character bytes of the
// screen row by row (SCREEN_CELLS of them), optionally followed by the role
// form's record.  Files come from strangers, so every way in which one can be
// something else is refused with a reason, and no file is ever read beyond
// READ_LIMIT bytes.
//
// A record may show its form scrolled: line feeds (Ctrl-J) typed into a
// form's lower lines carry the cursor down to the last row, and each one
// more scrolls the whole screen up a row, a blank row coming in at the
// bottom (from row 20 the sixth does; seven scroll by two).  Such a record is the form's image shifted up by `scrolled` rows;
// every answer stands that many rows higher, and one whose row went off the
// top is gone.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kit/kit.h"
#include "base/failure.h"
#include "console/screen.h"
#include "read/review.h"

// One byte more than a complete file, to tell a complete file from a longer one.
inline constexpr std::size_t READ_LIMIT = 2 * SCREEN_CELLS + 1;

using Record = std::array<std::uint8_t, SCREEN_CELLS>;

// The character bytes of screen memory or an image, as a record.
inline Record record_of(const std::uint8_t* screen) {
    Record r{};
    take_record(screen, r);
    return r;
}

// One form as it was saved: its record, which form it is, and by how many
// rows the screen had scrolled up when it was saved.
struct SavedForm {
    Record record{};
    const Form* form = nullptr;
    int scrolled = 0;
};

// role.form == nullptr: the file holds only the general form (incomplete).
struct Application {
    std::string name;  // the file name as given, raw bytes
    SavedForm general;
    SavedForm role;
    std::int64_t mtime = 0;  // the file's modification time (seconds since 1970), from its read
    // The group's review (load_review), when the run shows it; without one
    // the outputs leave its fields out.
    std::optional<Review> review{};
    const Kit* kit = &builtin_kit();  // the kit it was read by
};

// The reading seam: pread(2)'s shape, so tests can count, cut and fail reads.
using ReadFn = std::function<ssize_t(int fd, void* buf, std::size_t n, off_t offset)>;

// Reads through ::pread.
ssize_t posix_pread(int fd, void* buf, std::size_t n, off_t offset);

// Checks the bytes of a file and takes them apart into `app` (name untouched).
// Fails with the reason ("not an application (...)") as its text.
// The forms are `kit`'s: a record that shows none of them is refused.
Failure parse_application(std::span<const std::uint8_t> data, Application& app, const Kit& kit = builtin_kit());

// Opens `path` without blocking, reads at most READ_LIMIT bytes from its start
// through `read_fn` and parses them; app.mtime is taken from the same fstat
// that checks the file's kind, for the art modes' dates.  Fails with the system's error text or
// the reason; a FIFO, socket or terminal is refused before a byte of it is
// read (see application.cpp for what is and is not safe).
Failure load_application(const std::string& path, Application& app, const ReadFn& read_fn = posix_pread,
                         const Kit& kit = builtin_kit());

// The answer in `field`'s gap of a saved form (limit - 1 cells from its
// column, `scrolled` rows higher) as UTF-8, each byte its code page 437 glyph,
// trailing blanks trimmed; nothing when the field's row scrolled off the top.
std::optional<std::string> answer(const SavedForm& saved, const Field& field);

// The same answer as its character bytes, straight from the record (valid
// while `saved` is), for the outputs that convert them themselves.
std::optional<std::string_view> answer_cells(const SavedForm& saved, const Field& field);

// The cell of column x, row y (1-based) of a record.
inline std::uint8_t record_cell(const Record& record, int x, int y) {
    return record[static_cast<std::size_t>(cell_index(x, y))];
}
