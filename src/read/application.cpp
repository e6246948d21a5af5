// SPDX-License-Identifier: MIT
#include "read/application.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "read/glyphs.h"
#include "screens/images.h"

namespace {

// Nothing typed into a form can reach the rows above its first gap: a line
// feed only moves down.  So on a screen that has not scrolled those rows
// tell which form a record is, whatever was typed elsewhere, even text that
// a Ctrl-J pushed out of its gap: a form's title stands there (the built-in
// forms' on row 2).

// A scrolled record is told by the form's image, shifted: the rows above the
// form's first gap, which nothing typed can reach, must all be there, and of
// the form's own other non-blank cells outside the gaps (labels and brackets,
// not the frame all forms share) at least EVIDENCE_SHARE must be, and no
// fewer than EVIDENCE_MIN of them: text pushed out of a gap by Ctrl-J may
// cover some.
constexpr int EVIDENCE_MIN = 60;
constexpr double EVIDENCE_SHARE = 0.9;

std::uint8_t image_char(const std::uint8_t* image, int x, int y) {
    return char_at(image, x, y);
}

bool has_title_of(const Record& record, const Form& form) {
    for (int y = 1; y < form.fields.front().row; ++y) {
        for (int x = 1; x <= SCREEN_COLS; ++x) {
            if (record_cell(record, x, y) != image_char(form.image, x, y)) return false;
        }
    }
    return true;
}

bool in_gap(const Form& form, int x, int y) {
    for (const Field& f : form.fields) {
        if (f.row == y && x >= f.col && x < f.col + f.limit - 1) return true;
    }
    return false;
}

// A form's evidence cells, row by row from its first gap's row: the
// non-blank cells of its image outside the gaps that are the form's own,
// not the frame that all forms share (a record that shows nothing but the
// frame is no form in particular).
struct Evidence {
    struct Cell {
        int x, y;
        std::uint8_t c;
    };
    std::vector<Cell> cells;
    Evidence() = default;
    Evidence(const Form& form, std::span<const Form* const> forms) {
        for (int y = form.fields.front().row; y <= SCREEN_ROWS; ++y) {
            for (int x = 1; x <= SCREEN_COLS; ++x) {
                const std::uint8_t c = image_char(form.image, x, y);
                const bool shared = std::all_of(forms.begin(), forms.end(),
                                                [&](const Form* f) { return image_char(f->image, x, y) == c; });
                if (c != ' ' && !shared && !in_gap(form, x, y)) cells.push_back({x, y, c});
            }
        }
    }
};

// The evidence of one of the built-in forms, found once for each; a loaded
// kit's, each time a scrolled record asks for it (into `made`).
const Evidence& evidence_of(const Kit& kit, const Form& form, Evidence& made) {
    if (&kit == &builtin_kit()) return made_per_form<Evidence>(form, [](const Form& f) { return Evidence(f, all_forms()); });
    made = Evidence(form, kit_forms(kit));
    return made;
}

// How well `record` shows `form` scrolled up by `k` rows (k >= 1): the share
// of the form's evidence cells still on the screen that are found, or -1
// when a row nothing can reach differs or there is too little evidence.
double scrolled_match(const Record& record, const Kit& kit, const Form& form, int k) {
    const int first_row = form.fields.front().row;
    for (int y = k + 1; y < first_row; ++y) {
        for (int x = 1; x <= SCREEN_COLS; ++x) {
            if (record_cell(record, x, y - k) != image_char(form.image, x, y)) return -1;
        }
    }
    Evidence made;
    const std::vector<Evidence::Cell>& cells = evidence_of(kit, form, made).cells;
    const auto first = std::find_if(cells.begin(), cells.end(), [k](const Evidence::Cell& c) { return c.y > k; });
    const auto total = static_cast<int>(cells.end() - first);
    if (total < EVIDENCE_MIN) return -1;
    const int allowed = static_cast<int>((1 - EVIDENCE_SHARE) * total);
    int missed = 0;
    for (auto it = first; it != cells.end(); ++it) {
        if (record_cell(record, it->x, it->y - k) != it->c && ++missed > allowed) return -1;
    }
    return static_cast<double>(total - missed) / total;
}

// Which of `forms` the record shows and by how many rows it scrolled: a
// title in place wins (the first such form); else the one form that matches
// scrolled best, at its best shift.  False when none does, or two match
// equally well.
bool recognise(const Record& record, const Kit& kit, std::span<const Form* const> forms, SavedForm& saved) {
    for (const Form* form : forms) {
        if (has_title_of(record, *form)) {
            saved = SavedForm{record, form, 0};
            return true;
        }
    }
    double best = -1;
    bool tie = false;
    for (const Form* form : forms) {
        for (int k = 1; k < SCREEN_ROWS; ++k) {
            const double m = scrolled_match(record, kit, *form, k);
            if (m < 0) continue;
            if (m > best) {
                best = m;
                tie = false;
                saved = SavedForm{record, form, k};
            } else if (m == best && form != saved.form) {
                tie = true;
            }
        }
    }
    return best >= 0 && !tie;
}

std::string size_reason(std::size_t size) {
    return "not an application (size " + std::to_string(size) + (size == 1 ? " byte)" : " bytes)");
}

const char* kind_of(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// The reason a file of this mode is refused, or "" for a regular file.
std::string kind_reason(mode_t mode) {
    if (S_ISREG(mode)) return "";
    if (S_ISDIR(mode)) return std::strerror(EISDIR);
    return std::string("not an application (") + kind_of(mode) + ")";
}

// Why an open file is refused once its bytes were not an application's (or
// could not be read with `err`): its kind when it is not a regular file, else
// `err`'s text or its size.
Failure refused(int fd, int err, std::size_t got) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return Failure("", std::strerror(errno));
    const std::string kind = kind_reason(st.st_mode);
    if (!kind.empty()) return Failure("", kind);
    if (err != 0) return Failure("", std::strerror(err));
    // Name the size the file system gives when it is larger than what was
    // read (a file longer than the limit, or one that shrank meanwhile).
    const auto size = static_cast<std::size_t>(st.st_size);
    return Failure("", size_reason(size > got ? size : got));
}

bool application_size(std::size_t n) { return n == SCREEN_CELLS || n == 2 * SCREEN_CELLS; }

}  // namespace

ssize_t posix_pread(int fd, void* buf, std::size_t n, off_t offset) { return ::pread(fd, buf, n, offset); }

Failure parse_application(std::span<const std::uint8_t> data, Application& app, const Kit& kit) {
    if (!application_size(data.size())) return Failure("", size_reason(data.size()));
    SavedForm general;
    Record record{};
    std::memcpy(record.data(), data.data(), SCREEN_CELLS);
    const std::vector<const Form*> forms = kit_forms(kit);
    if (!recognise(record, kit, std::span(forms).first(1), general))
        return Failure("", "not an application (no general form)");
    SavedForm role;
    if (data.size() == 2 * SCREEN_CELLS) {
        std::memcpy(record.data(), data.data() + SCREEN_CELLS, SCREEN_CELLS);
        if (!recognise(record, kit, std::span(forms).subspan(1), role))
            return Failure("", "not an application (unknown role form)");
    }
    app.kit = &kit;
    app.general = general;
    app.role = role;
    return Failure();
}

// What a file costs: open, fstat, one pread of READ_LIMIT bytes from offset
// 0, close.  No stat before the open and no second read for the end: a
// regular file gives all that is asked unless its end comes first, so a short
// read that ends where a record ends is its end.  (Shorter reads elsewhere are
// read on; such a file is refused anyway.)
//
// What is safe: the open is O_NONBLOCK and O_NOCTTY, so no FIFO, terminal or
// device open waits, and no terminal becomes ours; the fstat on the open file
// (no window between a look and the open) refuses anything but a regular file
// before a byte of it is read, so no device, FIFO or socket is ever read.
Failure load_application(const std::string& path, Application& app, const ReadFn& read_fn, const Kit& kit) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Failure("", std::strerror(errno));
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const Failure failure = refused(fd, 0, 0);
        close(fd);
        return failure;
    }
    std::array<std::uint8_t, READ_LIMIT> buf;
    std::size_t got = 0;
    int err = 0;
    while (got < READ_LIMIT) {
        const std::size_t ask = READ_LIMIT - got;
        const ssize_t n = read_fn(fd, buf.data() + got, ask, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = errno;
            break;
        }
        got += static_cast<std::size_t>(n);
        if (n == 0 || (static_cast<std::size_t>(n) < ask && application_size(got))) break;
    }
    Failure failure;
    if (err != 0 || !application_size(got)) {
        failure = refused(fd, err, got);
    } else {
        failure = parse_application(std::span<const std::uint8_t>(buf.data(), got), app, kit);
    }
    close(fd);
    if (!failure) {
        app.name = path;
        app.mtime = static_cast<std::int64_t>(st.st_mtime);
    }
    return failure;
}

std::optional<std::string_view> answer_cells(const SavedForm& saved, const Field& field) {
    const int row = field.row - saved.scrolled;
    if (row < 1) return std::nullopt;
    const int width = std::min(field.limit - 1, SCREEN_COLS - field.col + 1);
    const auto* first = saved.record.data() + cell_index(field.col, row);
    // A 0x00 cannot be typed (the keyboard gives 0 only before an extended
    // key's scan code) and shows as a blank, so it is trimmed as one.
    int n = width;
    while (n > 0 && (first[n - 1] == 0x20 || first[n - 1] == 0x00)) --n;
    return std::string_view(reinterpret_cast<const char*>(first), static_cast<std::size_t>(n));
}

std::optional<std::string> answer(const SavedForm& saved, const Field& field) {
    const std::optional<std::string_view> cells = answer_cells(saved, field);
    if (!cells) return std::nullopt;
    const GlyphBytes& glyphs = glyph_bytes();
    std::string out;
    for (char c : *cells) out += glyphs[static_cast<std::uint8_t>(c)];
    return out;
}
