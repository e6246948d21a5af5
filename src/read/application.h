// A received application: the two form records of a .APP file, checked and
// taken apart.
//
// A .APP file is the general form's record, 2000 character bytes of the
// screen row by row, optionally followed by the role form's record.  Files
// come from strangers, so every way in which one can be something else is
// refused with a message, and no file is ever read beyond READ_LIMIT bytes.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "app/forms.h"

inline constexpr std::size_t RECORD_BYTES = SCREEN_CELLS;
// One byte more than a complete file, to tell a complete file from a longer one.
inline constexpr std::size_t READ_LIMIT = 2 * RECORD_BYTES + 1;

using Record = std::array<std::uint8_t, RECORD_BYTES>;

// role == nullptr: the file holds only the general form (incomplete).
struct Application {
    std::string name;  // the file name as given, raw bytes
    Record general{};
    Record second{};
    const Form* role = nullptr;
};

// The reading seam: read(2)'s shape, so tests can count and cut reads.
using ReadFn = std::function<ssize_t(int fd, void* buf, std::size_t n)>;

// Reads through ::read.
ssize_t posix_read(int fd, void* buf, std::size_t n);

// Checks the bytes of a file and takes them apart into *app (name untouched).
// Returns false with *error set to the reason ("not an application (...)").
bool parse_application(std::span<const std::uint8_t> data, Application* app, std::string* error);

// Opens `path`, refuses anything but a regular file without opening it, reads
// at most READ_LIMIT bytes through `read_fn` and parses them.  On failure
// returns false with *error set to the system's error text or the reason.
bool load_application(const std::string& path, Application* app, std::string* error,
                      const ReadFn& read_fn = posix_read);

// How an answer's control bytes (0x01-0x1F, 0x7F) are decoded.
enum class Controls {
    AS_TYPED,   // the control characters that were typed, U+0001-U+001F, U+007F
    AS_GLYPHS,  // their code page 437 glyphs, as the screen shows them
};

// The answer in `field`'s gap of `record` (limit - 1 cells from its column) as
// UTF-8, trailing blanks trimmed.
std::string answer(const Record& record, const Field& field, Controls controls);

// The cell of column x, row y (1-based) of a record.
inline std::uint8_t record_cell(const Record& record, int x, int y) {
    return record[static_cast<std::size_t>((y - 1) * 80 + (x - 1))];
}
