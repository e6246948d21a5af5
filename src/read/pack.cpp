// SPDX-License-Identifier: MIT
#include "read/pack.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <zip.h>

#include "read/art.h"
#include "read/dynlib.h"
#include "read/gallery.h"
#include "read/export.h"
#include "read/outdir.h"
#include "read/output.h"
#include "read/png.h"

namespace {

// libzip, loaded at the first pack.
struct ZipApi {
    decltype(&zip_open_from_source) open_from_source;
    decltype(&zip_source_function_create) source_function_create;
    decltype(&zip_source_buffer_create) source_buffer_create;
    decltype(&zip_source_free) source_free;
    decltype(&zip_file_add) file_add;
    decltype(&zip_file_replace) file_replace;
    decltype(&zip_file_set_mtime) file_set_mtime;
    decltype(&zip_file_set_external_attributes) file_set_external_attributes;
    decltype(&zip_set_file_compression) set_file_compression;
    decltype(&zip_set_archive_comment) set_archive_comment;
    decltype(&zip_close) close;
    decltype(&zip_discard) discard;
    decltype(&zip_get_error) get_error;
    decltype(&zip_error_strerror) error_strerror;
    decltype(&zip_error_set) error_set;
    decltype(&zip_error_fini) error_fini;
    decltype(&zip_error_to_data) error_to_data;
    decltype(&zip_source_seek_compute_offset) seek_compute_offset;
};

// The library is loaded once: the first call runs the lambda that initialises the static, and
// later calls get the same table and the same outcome back, a failure included.
Failure zip_api(const ZipApi*& out) {
    static ZipApi api{};
    static const Failure loaded = [] {
        ZipApi& a = api;
        const Symbol symbols[] = {
            {"zip_open_from_source", slot_of(a.open_from_source)},
            {"zip_source_function_create", slot_of(a.source_function_create)},
            {"zip_source_buffer_create", slot_of(a.source_buffer_create)},
            {"zip_source_free", slot_of(a.source_free)},
            {"zip_file_add", slot_of(a.file_add)},
            {"zip_file_replace", slot_of(a.file_replace)},
            {"zip_file_set_mtime", slot_of(a.file_set_mtime)},
            {"zip_file_set_external_attributes", slot_of(a.file_set_external_attributes)},
            {"zip_set_file_compression", slot_of(a.set_file_compression)},
            {"zip_set_archive_comment", slot_of(a.set_archive_comment)},
            {"zip_close", slot_of(a.close)},
            {"zip_discard", slot_of(a.discard)},
            {"zip_get_error", slot_of(a.get_error)},
            {"zip_error_strerror", slot_of(a.error_strerror)},
            {"zip_error_set", slot_of(a.error_set)},
            {"zip_error_fini", slot_of(a.error_fini)},
            {"zip_error_to_data", slot_of(a.error_to_data)},
            {"zip_source_seek_compute_offset", slot_of(a.seek_compute_offset)},
        };
        return load_library("libzip.so.4", symbols, std::size(symbols));
    }();
    out = &api;
    return loaded;
}

// The DIZ's bounds, as archive indexers read it.
constexpr std::size_t DIZ_COLS = 45;
// Ten lines less the two of the head leave eight for applications. add_to_pack stops collecting
// lines at that number, and file_id_diz lays them out by it.
constexpr std::size_t DIZ_LINES = 10;
constexpr std::size_t DIZ_HEAD = 2;  // the group and month, the count

// What members are made of: a range of a scratch file.
struct Range {
    // The table of library calls is kept here because libzip hands range_source nothing but this
    // object.
    const ZipApi* api;
    // The descriptor is borrowed from a Scratch. It must stay open until the archive has been
    // written or discarded, since the bytes are read only then.
    int fd;
    std::uint64_t offset;
    std::uint64_t size;
    std::time_t mtime;
    // Each range keeps its own position, so many members can share one scratch descriptor.
    std::uint64_t pos = 0;
    zip_error_t error{};
};

// The callback through which libzip reads a member. add_member only registers the range; the reads
// come when finish_pack closes the archive. The Range belongs to the libzip source once that is
// created, and ZIP_SOURCE_FREE deletes it.
zip_int64_t range_source(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    Range* r = static_cast<Range*>(user);
    switch (cmd) {
    case ZIP_SOURCE_OPEN: r->pos = 0; return 0;
    case ZIP_SOURCE_READ: {
        // A read stops at the end of the range, not of the scratch file, or the next member's
        // bytes would follow. With size 100, pos 90 and len 64, n is 10; the next call gives 0,
        // which libzip takes for the end of the data.
        const std::uint64_t n = std::min<std::uint64_t>(len, r->size - r->pos);
        std::uint64_t got = 0;
        while (got < n) {
            // pread takes its offset as an argument and leaves the descriptor's own alone, so
            // ranges over one descriptor do not disturb each other.
            const ssize_t k = pread(r->fd, static_cast<char*>(data) + got, n - got,
                                    static_cast<off_t>(r->offset + r->pos + got));
            if (k < 0 && errno == EINTR) continue;
            // Fewer than n bytes should be impossible, as the range was written before it was
            // added. An early end of file therefore counts as an error, EIO, since pread sets no
            // errno for it.
            if (k <= 0) {
                r->api->error_set(&r->error, ZIP_ER_READ, k < 0 ? errno : EIO);
                return -1;
            }
            got += static_cast<std::uint64_t>(k);
        }
        r->pos += n;
        return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE: return 0;
    case ZIP_SOURCE_STAT: {
        // The caller's buffer must hold the whole structure before anything is written into it.
        if (len < sizeof(zip_stat_t)) {
            r->api->error_set(&r->error, ZIP_ER_INVAL, 0);
            return -1;
        }
        zip_stat_t* st = static_cast<zip_stat_t*>(data);
        st->size = r->size;
        st->mtime = r->mtime;
        st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_SEEK: {
        // The helper resolves the start, current and end forms of a seek and refuses a result
        // outside 0 to size. That keeps size - pos in the read case from wrapping below zero.
        const zip_int64_t at = r->api->seek_compute_offset(r->pos, r->size, data, len, &r->error);
        if (at < 0) return -1;
        r->pos = static_cast<std::uint64_t>(at);
        return 0;
    }
    case ZIP_SOURCE_TELL: return static_cast<zip_int64_t>(r->pos);
    case ZIP_SOURCE_ERROR: return r->api->error_to_data(&r->error, data, len);
    case ZIP_SOURCE_FREE:
        r->api->error_fini(&r->error);
        delete r;
        return 0;
    case ZIP_SOURCE_SUPPORTS: return ZIP_SOURCE_SUPPORTS_SEEKABLE;
    default: r->api->error_set(&r->error, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
}

// A scratch file that grows as members are made.
struct Scratch {
    int fd = -1;
    // Both the length and the place of the next append. It moves only by what was really written.
    std::uint64_t size = 0;
};

}  // namespace

// The archive being written: the temporary file the library writes through.
struct PackState {
    const ZipApi* api = nullptr;
    std::string path;     // FILE.ZIP as given, for messages
    OutDir dir;           // the pack's directory
    PendingFile file;     // the pack under its temporary name
    zip_t* zip = nullptr;
    zip_error_t error{};  // the target's error, for the library
    int write_errno = 0;  // the system's error of a failed write
    std::string commit_text;  // why the rename or the sync after it failed
    Scratch art, csv, json;
    std::unordered_set<std::string> taken;
    std::vector<std::string> diz;  // the first DIZ lines
    const Kit* kit = &builtin_kit();  // the kit every application was read by
    std::size_t count = 0;
    std::int64_t newest = 0;
};

// The constructor and destructor are defined here because PackState is complete only in this file.
// The state lives on the heap, so the address given to libzip as the target's user pointer stays
// the same for the life of the pack.
Pack::Pack() : state(std::make_unique<PackState>()) {}
Pack::~Pack() { close_pack(*this); }

namespace {

Failure pack_failure(const PackState& s, std::string text) { return Failure("talread: " + shown_name(s.path), text); }

// Notes the system error twice: in write_errno for zip_text, and in the error libzip asks for
// through ZIP_SOURCE_ERROR. It returns -1 so that a case of target_source can return its result
// directly.
zip_int64_t target_failed(PackState& s, int err) {
    s.write_errno = err;
    s.api->error_set(&s.error, ZIP_ER_WRITE, err);
    return -1;
}

// The archive itself: written into the temporary file, committed by renaming
// it; never read (it is always a new archive).
zip_int64_t target_source(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    PackState& s = *static_cast<PackState*>(user);
    switch (cmd) {
    // The library takes a read error of ENOENT for "no archive yet".
    case ZIP_SOURCE_STAT: s.api->error_set(&s.error, ZIP_ER_READ, ENOENT); return -1;
    case ZIP_SOURCE_BEGIN_WRITE:
        // The descriptor's own offset is the archive's write position: the write, seek and tell
        // cases below all work on it, so it must start at 0 on an empty file.
        if (lseek(s.file.fd, 0, SEEK_SET) < 0 || ftruncate(s.file.fd, 0) != 0) return target_failed(s, errno);
        return 0;
    case ZIP_SOURCE_WRITE: {
        const char* p = static_cast<const char*>(data);
        zip_uint64_t done = 0;
        while (done < len) {
            const ssize_t n = write(s.file.fd, p + done, len - done);
            if (n < 0 && errno == EINTR) continue;
            // A short write is continued by the loop; only an error ends it, so a return of len
            // means that all the bytes were taken.
            if (n < 0) return target_failed(s, errno);
            done += static_cast<zip_uint64_t>(n);
        }
        return static_cast<zip_int64_t>(len);
    }
    case ZIP_SOURCE_SEEK_WRITE: {
        if (len < sizeof(zip_source_args_seek_t)) {
            s.api->error_set(&s.error, ZIP_ER_INVAL, 0);
            return -1;
        }
        const auto* args = static_cast<const zip_source_args_seek_t*>(data);
        if (lseek(s.file.fd, static_cast<off_t>(args->offset), args->whence) < 0) return target_failed(s, errno);
        return 0;
    }
    case ZIP_SOURCE_TELL_WRITE: {
        const off_t at = lseek(s.file.fd, 0, SEEK_CUR);
        return at < 0 ? target_failed(s, errno) : static_cast<zip_int64_t>(at);
    }
    case ZIP_SOURCE_COMMIT_WRITE:
        // Synced, renamed, and the directory synced after it.
        if (Failure f = commit_file(s.dir, s.file); f || (f = finish_outdir(s.dir))) {
            // A libzip error carries only codes, so the text of the failure is kept aside for
            // zip_text to report.
            s.commit_text = f.text;
            s.api->error_set(&s.error, ZIP_ER_RENAME, 0);
            return -1;
        }
        return 0;
    case ZIP_SOURCE_ROLLBACK_WRITE:
    case ZIP_SOURCE_REMOVE:
    // Nothing is freed here, because the state belongs to the Pack and the temporary file is dealt
    // with by close_pack.
    case ZIP_SOURCE_FREE: return 0;
    case ZIP_SOURCE_ERROR: return s.api->error_to_data(&s.error, data, len);
    case ZIP_SOURCE_SUPPORTS: return ZIP_SOURCE_SUPPORTS_WRITABLE;
    default: s.api->error_set(&s.error, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
}

// Picks the most telling reason: a failed commit first, then the system error of a failed write,
// and only then libzip's own text. The last needs an open archive, so call this before the archive
// is discarded.
std::string zip_text(PackState& s) {
    if (!s.commit_text.empty()) return s.commit_text;
    if (s.write_errno != 0) return std::strerror(s.write_errno);
    return s.api->error_strerror(s.api->get_error(s.zip));
}

// Appends at scratch.size whatever the descriptor's offset is. A partial write moves size on and
// shortens bytes, so the next round goes on where it stopped.
Failure append_scratch(const PackState& s, Scratch& scratch, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = pwrite(scratch.fd, bytes.data(), bytes.size(), static_cast<off_t>(scratch.size));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return pack_failure(s, std::strerror(errno));
        scratch.size += static_cast<std::uint64_t>(n);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Adds member `name` of the bytes [offset, offset + size) of `scratch`.
Failure add_member(PackState& s, const std::string& name, const Scratch& scratch, std::uint64_t offset,
                   std::uint64_t size, std::int64_t mtime) {
    // The offset and size are copied at this point, so bytes appended to the scratch file later do
    // not become part of this member.
    auto* range = new Range{s.api, scratch.fd, offset, size, static_cast<std::time_t>(mtime)};
    zip_error_t error{};
    zip_source_t* src = s.api->source_function_create(range_source, range, &error);
    if (src == nullptr) {
        // No source took the range over, so it is still ours to delete. Once a source exists,
        // freeing the source deletes the range through ZIP_SOURCE_FREE, and a delete here would be
        // a second one.
        delete range;
        return pack_failure(s, s.api->error_strerror(&error));
    }
    // On success the archive owns the source. Without the overwrite flag libzip refuses a name
    // that is already in the archive, which is why base names have to be unique.
    const zip_int64_t index = s.api->file_add(s.zip, name.c_str(), src, ZIP_FL_ENC_GUESS);
    if (index < 0) {
        s.api->source_free(src);
        return pack_failure(s, zip_text(s));
    }
    const auto i = static_cast<zip_uint64_t>(index);
    s.api->file_set_mtime(s.zip, i, static_cast<std::time_t>(mtime), 0);
    // The upper 16 bits of the attributes hold the Unix mode: octal 100644 is a regular file,
    // readable by all and writable by its owner. It is fixed, so the mode of the application's own
    // file does not show.
    s.api->file_set_external_attributes(s.zip, i, 0, ZIP_OPSYS_UNIX, 0100644u << 16);
    s.api->set_file_compression(s.zip, i, ZIP_CM_DEFLATE, 9);
    return {};
}

// Adds `bytes` to the art scratch file as member `name`.
Failure add_bytes(PackState& s, const std::string& name, std::string_view bytes, std::int64_t mtime) {
    // Must be taken before the append, which moves size past the new bytes.
    const std::uint64_t offset = s.art.size;
    if (Failure f = append_scratch(s, s.art, bytes)) return f;
    return add_member(s, name, s.art, offset, bytes.size(), mtime);
}

// Compares exact upper-case text, so the base must already have been upper-cased. COM1 and LPT9
// match; COM10 does not, as it has five characters.
bool is_device_name(const std::string& base) {
    static const char* const DEVICES[] = {"CON", "PRN", "AUX", "NUL", "CLOCK$"};
    for (const char* d : DEVICES) {
        if (base == d) return true;
    }
    return base.size() == 4 && (base.rfind("COM", 0) == 0 || base.rfind("LPT", 0) == 0) && base[3] >= '0' &&
           base[3] <= '9';
}

// YYYY-MM of `mtime` in UTC.
std::string month_of(std::int64_t mtime) { return iso_date(mtime).substr(0, 7); }

}  // namespace

std::string pack_base(std::string_view file, std::unordered_set<std::string>& taken) {
    const std::size_t slash = file.rfind('/');
    if (slash != std::string_view::npos) file.remove_prefix(slash + 1);
    const std::size_t dot = file.rfind('.');
    // A dot in first place does not start an extension: ".profile" keeps its text and becomes
    // _PROFILE, where cutting there would leave nothing.
    if (dot != std::string_view::npos && dot > 0) file = file.substr(0, dot);
    std::string base;
    // The cut counts bytes, so a character of two UTF-8 bytes takes two of the eight places and
    // becomes two underscores.
    for (const char c : file.substr(0, 8)) {
        const char u = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        const bool safe = (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '-';
        base += safe ? u : '_';
    }
    if (base.empty()) base = "NONAME";
    if (is_device_name(base)) base += '_';
    std::string name = base;
    // insert() both tests and reserves the name. The tail takes its room from the base: KESTREL9
    // gives KESTRE~2, and at the tenth KESTR~10, never more than eight characters. The loop goes
    // on if a tailed name is taken too, as when KESTREL8 has already got KESTRE~2.
    for (int n = 2; !taken.insert(name).second; ++n) {
        const std::string tail = "~" + std::to_string(n);
        name = base.substr(0, 8 - tail.size()) + tail;
    }
    return name;
}

namespace {

// Boards show a DIZ in their file lists through their own colour and macro
// codes: "|07" and "@X0F" colours, "@USER@" macros.  A handle carrying
// those would recolour the list or show the reader's own details.
bool is_board_code_mark(char c) { return c == '|' || c == '@'; }

}  // namespace

std::string diz_line(const Application& app) {
    const std::optional<std::string_view> cells = answer_cells(app.general, app.kit->general->fields[0]);
    std::string handle;
    for (const char c : cells.value_or("?")) handle += (c >= 0x20 && c <= 0x7E && !is_board_code_mark(c)) ? c : '?';
    if (handle.empty()) handle = "(no handle)";
    return handle + "  " + (app.role.form != nullptr ? app.role.form->name : "incomplete");
}

std::string file_id_diz(std::size_t count, const std::vector<std::string>& lines, std::int64_t newest,
                        const std::string& group) {
    std::vector<std::string> out;
    out.push_back(group + " applications  " + month_of(newest));
    out.push_back(std::to_string(count) + (count == 1 ? " application" : " applications"));
    const std::size_t room = DIZ_LINES - DIZ_HEAD;
    const std::size_t shown = count <= room ? count : room - 1;
    for (std::size_t i = 0; i < shown && i < lines.size(); ++i) out.push_back(lines[i]);
    if (shown < count) out.push_back("... and " + std::to_string(count - shown) + " more");
    std::string diz;
    for (const std::string& line : out) diz += line.substr(0, DIZ_COLS) + "\r\n";
    return diz;
}

Failure open_pack(const std::string& path, Pack& pack, OutDirModes modes, bool reviews, const Kit& kit) {
    PackState& s = *pack.state;
    s.kit = &kit;
    if (Failure f = zip_api(s.api)) return f;
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return Failure("talread: " + shown_name(path), "not a file name");
    s.path = path;
    s.dir.path = dir;
    s.dir.file_mode = modes.shared ? 0666 : 0600;
    s.file.name = name;
    s.dir.fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (s.dir.fd < 0) return Failure("talread: " + shown_name(dir), std::strerror(errno));
    Failure f = begin_file(s.dir, name, s.file);
    if (!f) f = scratch_file(s.dir, s.art.fd);
    if (!f) f = scratch_file(s.dir, s.csv.fd);
    if (!f) f = scratch_file(s.dir, s.json.fd);
    if (!f) f = append_scratch(s, s.csv, csv_header(reviews, kit));
    if (!f) f = append_scratch(s, s.json, JSON_ARRAY_OPEN);
    if (f) return f;
    zip_error_t error{};
    zip_source_t* target = s.api->source_function_create(target_source, &s, &error);
    if (target == nullptr) return Failure("talread: " + shown_name(path), s.api->error_strerror(&error));
    s.zip = s.api->open_from_source(target, ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (s.zip == nullptr) {
        s.api->source_free(target);
        return Failure("talread: " + shown_name(path), s.api->error_strerror(&error));
    }
    // FILE_ID.DIZ comes first; what it says is known only at the end.
    zip_source_t* empty = s.api->source_buffer_create(nullptr, 0, 0, &error);
    if (empty == nullptr || s.api->file_add(s.zip, "FILE_ID.DIZ", empty, 0) != 0) {
        if (empty != nullptr) s.api->source_free(empty);
        return Failure("talread: " + shown_name(path), zip_text(s));
    }
    return {};
}

// Adds the four members, then the CSV row and the JSON member, and stops at the first failure. The
// count and the newest time change only after all of these have succeeded.
Failure add_to_pack(Pack& pack, const Application& app) {
    PackState& s = *pack.state;
    const std::int64_t mtime = app.mtime;
    const std::string base = pack_base(app.name, s.taken);
    const Picture pic = picture_of(app);
    // The .APP member is put together from the records held in memory: the general form's, then
    // the role's when there is one.
    std::string bytes(app.general.record.begin(), app.general.record.end());
    if (app.role.form != nullptr) bytes.append(app.role.record.begin(), app.role.record.end());
    Failure f = add_bytes(s, base + ".APP", bytes, mtime);
    bytes.clear();
    append_ans(bytes, pic, sauce_of(app, mtime));
    if (!f) f = add_bytes(s, base + ".ANS", bytes, mtime);
    bytes.clear();
    append_bin(bytes, pic, sauce_of(app, mtime));
    if (!f) f = add_bytes(s, base + ".BIN", bytes, mtime);
    if (f) return f;
    bytes.clear();
    // The message names the application file, not the pack, since it is that file's picture that
    // could not be drawn.
    if (Failure p = png_of(pic, bytes)) return Failure("talread: " + shown_name(app.name), p.prefix + ": " + p.text);
    if (Failure a = add_bytes(s, base + ".PNG", bytes, mtime)) return a;
    bytes.clear();
    append_csv_row(bytes, app);
    if (Failure c = append_scratch(s, s.csv, bytes)) return c;
    bytes.clear();
    // Relies on count not having been raised yet: it is 0 only for the first member, which takes
    // no separator.
    append_json_member(bytes, app, s.count == 0);
    if (Failure j = append_scratch(s, s.json, bytes)) return j;
    if (s.diz.size() < DIZ_LINES - DIZ_HEAD) s.diz.push_back(diz_line(app));
    ++s.count;
    s.newest = std::max(s.newest, mtime);
    return {};
}

Failure finish_pack(Pack& pack) {
    PackState& s = *pack.state;
    if (s.count == 0) return pack_failure(s, "no application to pack");
    if (Failure f = append_scratch(s, s.json, json_array_close(false))) return f;
    Failure f = add_member(s, "ANSWERS.CSV", s.csv, 0, s.csv.size, s.newest);
    if (!f) f = add_member(s, "APPLICATIONS.JSON", s.json, 0, s.json.size, s.newest);
    if (f) return f;
    const std::string diz = file_id_diz(s.count, s.diz, s.newest, s.kit->group);
    zip_error_t error{};
    zip_source_t* src = s.api->source_buffer_create(diz.data(), diz.size(), 0, &error);
    if (src == nullptr || s.api->file_replace(s.zip, 0, src, 0) != 0) {
        if (src != nullptr) s.api->source_free(src);
        return pack_failure(s, zip_text(s));
    }
    s.api->file_set_mtime(s.zip, 0, static_cast<std::time_t>(s.newest), 0);
    s.api->file_set_external_attributes(s.zip, 0, 0, ZIP_OPSYS_UNIX, 0100644u << 16);
    s.api->set_file_compression(s.zip, 0, ZIP_CM_DEFLATE, 9);
    const std::string comment = s.kit->group + " applications, pack of " + month_of(s.newest) + ": " +
                                std::to_string(s.count) + (s.count == 1 ? " application" : " applications");
    s.api->set_archive_comment(s.zip, comment.data(), static_cast<zip_uint16_t>(comment.size()));
    // ZIP times are local times: in UTC, so that the pack does not depend on
    // the machine's time zone.
    const char* old_tz = std::getenv("TZ");
    const std::string saved_tz = old_tz != nullptr ? old_tz : "";
    setenv("TZ", "UTC0", 1);
    tzset();
    const int rc = s.api->close(s.zip);
    if (old_tz != nullptr) {
        setenv("TZ", saved_tz.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
    if (rc != 0) {
        Failure failure = pack_failure(s, zip_text(s));
        s.api->discard(s.zip);
        s.zip = nullptr;
        return failure;
    }
    s.zip = nullptr;
    return {};
}

// Runs from the destructor too, so it may meet a pack that was never opened, was half opened or is
// already finished. The null and -1 marks keep a second run from releasing the archive or a
// descriptor twice.
void close_pack(Pack& pack) {
    if (!pack.state) return;
    PackState& s = *pack.state;
    // Comes first, since discarding frees the sources, and these still call back into range_source
    // and target_source.
    if (s.zip != nullptr) s.api->discard(s.zip);
    s.zip = nullptr;
    abandon_file(s.dir, s.file);
    for (Scratch* sc : {&s.art, &s.csv, &s.json}) {
        if (sc->fd >= 0) close(sc->fd);
        sc->fd = -1;
    }
    if (s.api != nullptr) s.api->error_fini(&s.error);
    // Last, after abandon_file has made its use of the directory.
    close_outdir(s.dir);
}
