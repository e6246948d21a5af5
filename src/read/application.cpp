#include "read/application.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "console/cp437.h"
#include "screens/images.h"

namespace {

// Every form's title stands on row 2 within these columns, the rest of that
// stretch blank, and nothing typed into a form can reach row 2: a line feed
// only moves down.  So these cells tell which form a record is, whatever was
// typed elsewhere, even text that a Ctrl-J pushed out of its gap.
constexpr int TITLE_ROW = 2;
constexpr int TITLE_FIRST = 29;
constexpr int TITLE_LAST = 51;

// The roles in the order they are tried; the first whose title matches wins.
constexpr int ROLES[] = {ROLE_MUSIC, ROLE_CODE, ROLE_ARTIST, ROLE_DIST};

bool has_title_of(const Record& record, const std::uint8_t* image) {
    for (int x = TITLE_FIRST; x <= TITLE_LAST; ++x) {
        const std::size_t cell = static_cast<std::size_t>((TITLE_ROW - 1) * 80 + (x - 1));
        if (record[cell] != image[2 * cell]) return false;
    }
    return true;
}

const Form* role_of(const Record& record) {
    for (int role : ROLES) {
        const Form* form = role_form(role);
        if (has_title_of(record, form->image)) return form;
    }
    return nullptr;
}

std::string size_reason(std::size_t size) {
    return "not an application (size " + std::to_string(size) + " bytes)";
}

const char* kind_of(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// The reason a file of this mode is refused, or "" for a regular file.
std::string refusal(mode_t mode) {
    if (S_ISREG(mode)) return "";
    if (S_ISDIR(mode)) return std::strerror(EISDIR);
    return std::string("not an application (") + kind_of(mode) + ")";
}

// Reads until EOF or READ_LIMIT bytes; never asks for more than what is left
// of READ_LIMIT.  Returns the count, or -1 with errno set.
ssize_t read_limited(int fd, std::uint8_t* buf, const ReadFn& read_fn) {
    std::size_t got = 0;
    while (got < READ_LIMIT) {
        const ssize_t n = read_fn(fd, buf + got, READ_LIMIT - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

bool load_open(int fd, Application* app, std::string* error, const ReadFn& read_fn) {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    // The path may have been swapped between stat and open.
    *error = refusal(st.st_mode);
    if (!error->empty()) return false;
    std::array<std::uint8_t, READ_LIMIT> buf{};
    const ssize_t n = read_limited(fd, buf.data(), read_fn);
    if (n < 0) {
        *error = std::strerror(errno);
        return false;
    }
    const auto got = static_cast<std::size_t>(n);
    if (got != RECORD_BYTES && got != 2 * RECORD_BYTES) {
        // Name the size the file system gives when it is larger than what was
        // read (a file longer than the limit, or one that shrank meanwhile).
        const auto size = static_cast<std::size_t>(st.st_size);
        *error = size_reason(size > got ? size : got);
        return false;
    }
    if (!parse_application(std::span<const std::uint8_t>(buf.data(), got), app, error)) return false;
    app->mtime = static_cast<std::int64_t>(st.st_mtime);
    return true;
}

}  // namespace

ssize_t posix_read(int fd, void* buf, std::size_t n) { return ::read(fd, buf, n); }

bool parse_application(std::span<const std::uint8_t> data, Application* app, std::string* error) {
    if (data.size() != RECORD_BYTES && data.size() != 2 * RECORD_BYTES) {
        *error = size_reason(data.size());
        return false;
    }
    Record general{};
    std::memcpy(general.data(), data.data(), RECORD_BYTES);
    if (!has_title_of(general, FORM_GEN.image)) {
        *error = "not an application (no general form)";
        return false;
    }
    Record second{};
    const Form* role = nullptr;
    if (data.size() == 2 * RECORD_BYTES) {
        std::memcpy(second.data(), data.data() + RECORD_BYTES, RECORD_BYTES);
        role = role_of(second);
        if (role == nullptr) {
            *error = "not an application (unknown role form)";
            return false;
        }
    }
    app->general = general;
    app->second = second;
    app->role = role;
    return true;
}

bool load_application(const std::string& path, Application* app, std::string* error,
                      const ReadFn& read_fn) {
    // Look before opening: opening a FIFO, a terminal or some devices can
    // block or act on the device.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    *error = refusal(st.st_mode);
    if (!error->empty()) return false;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *error = std::strerror(errno);
        return false;
    }
    const bool ok = load_open(fd, app, error, read_fn);
    close(fd);
    if (ok) app->name = path;
    return ok;
}

std::string answer(const Record& record, const Field& field, Controls controls) {
    // A 0x00 cannot be typed (the keyboard gives 0 only before an extended
    // key's scan code) and shows as a blank, so it is read as one.
    std::string out;
    std::size_t keep = 0;  // length of `out` up to its last non-blank
    for (int i = 0; i < field.limit - 1; ++i) {
        const int x = field.col + i;
        if (x > 80) break;
        const std::uint8_t b = record_cell(record, x, field.row);
        const bool control = (b >= 0x01 && b < 0x20) || b == 0x7F;
        if (control && controls == Controls::AS_TYPED) {
            out.push_back(static_cast<char>(b));
        } else {
            append_glyph(out, b);
        }
        if (b != 0x20 && b != 0x00) keep = out.size();
    }
    out.resize(keep);
    return out;
}
