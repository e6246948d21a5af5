// SPDX-License-Identifier: MIT
#include "read/export.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "read/art.h"
#include "read/gallery.h"
#include "read/output.h"
#include "read/png.h"
#include "read/sha256.h"

namespace {

// The art formats: their names in FORMATS and the extensions of their files.
struct FormatName {
    unsigned bit;
    const char* name;
};
constexpr FormatName FORMATS[] = {
    // bit        name
    {FORMAT_ANS, "ans"},
    {FORMAT_BIN, "bin"},
    {FORMAT_PNG, "png"},
};

Failure art_file(const OutDir& dir, const Application& app, const std::string& name, unsigned format,
                 std::int64_t mtime) {
    const Picture pic = picture_of(app);
    std::string bytes;
    if (format == FORMAT_ANS) append_ans(bytes, pic, sauce_of(app, mtime));
    if (format == FORMAT_BIN) append_bin(bytes, pic, sauce_of(app, mtime));
    if (format == FORMAT_PNG) {
        Failure f = png_of(pic, bytes);
        if (f) return Failure("talread: " + shown_name(app.name), f.prefix + ": " + f.text);
    }
    return write_whole_file(dir, name, bytes);
}

// The bytes of the .APP file that `app` was read from.
std::string file_bytes_of(const Application& app) {
    std::string out(app.general.record.begin(), app.general.record.end());
    if (app.role.form != nullptr) out.append(app.role.record.begin(), app.role.record.end());
    return out;
}

// The gallery's record of what it rendered for an application: a line of
// its own in the application's element of applications.json, so that the
// next run finds it without parsing the whole document.
constexpr std::string_view RECORD_START = "    \"gallery\": {\"base\": \"";
constexpr std::string_view RECORD_HASH = "\", \"sha256\": \"";
constexpr std::string_view RECORD_TIME = "\", \"mtime\": ";
constexpr std::string_view RECORD_JSON = ", \"json_sha256\": \"";
constexpr std::size_t RECORD_MAX = 512;  // longer lines are not records

// One element of the top-level JSON array: as --json writes it, and the
// gallery's record as its last member.
std::string json_element(const Application& app, bool first, const std::string& base, const std::string& hash,
                         std::int64_t mtime, const std::string& json_hash) {
    std::string out;
    append_json_member(out, app, first);
    out.resize(out.size() - std::string_view("\n  }").size());
    out += ",\n";
    out += RECORD_START;
    out += base;
    out += RECORD_HASH;
    out += hash;
    out += RECORD_TIME;
    out += std::to_string(mtime);
    out += RECORD_JSON;
    out += json_hash;
    out += "\"}\n  }";
    return out;
}

// Takes a line that json_element's record wrote apart.
bool parse_record(std::string_view line, std::string& base, Rendered& r) {
    if (!line.starts_with(RECORD_START)) return false;
    line.remove_prefix(RECORD_START.size());
    const std::size_t quote = line.find('"');
    if (quote == std::string_view::npos || quote == 0) return false;
    base = line.substr(0, quote);
    line.remove_prefix(quote);
    if (!line.starts_with(RECORD_HASH) || line.size() < RECORD_HASH.size() + 64) return false;
    r.sha256 = line.substr(RECORD_HASH.size(), 64);
    line.remove_prefix(RECORD_HASH.size() + 64);
    if (!line.starts_with(RECORD_TIME)) return false;
    line.remove_prefix(RECORD_TIME.size());
    const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), r.mtime);
    if (ec != std::errc()) return false;
    line.remove_prefix(static_cast<std::size_t>(end - line.data()));
    if (!line.starts_with(RECORD_JSON) || line.size() != RECORD_JSON.size() + 64 + 2) return false;
    r.json_sha256 = line.substr(RECORD_JSON.size(), 64);
    return line.ends_with("\"}");
}

// What the gallery's applications.json says was rendered; nothing when there
// is none (a link, a FIFO or an unreadable one counts as none: then every
// application is rendered again).
void read_earlier(Gallery& g) {
    const int fd = openat(g.dir.fd, "applications.json", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::string carry;  // a line begun in the last block, up to RECORD_MAX bytes of it
        bool carry_long = false;
        std::string block(1 << 16, '\0');
        const auto take = [&](std::string_view line) {
            std::string base;
            Rendered r{};
            if (line.size() < RECORD_MAX && parse_record(line, base, r)) g.earlier[base] = r;
        };
        for (;;) {
            const ssize_t n = read(fd, block.data(), block.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            std::string_view rest(block.data(), static_cast<std::size_t>(n));
            for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(end + 1)) {
                if (carry.empty() && !carry_long) {
                    take(rest.substr(0, end));
                } else {
                    carry.append(rest.substr(0, std::min(end, RECORD_MAX)));
                    if (!carry_long) take(carry);
                    carry.clear();
                    carry_long = false;
                }
            }
            carry_long |= carry.size() + rest.size() >= RECORD_MAX;
            if (!carry_long) carry.append(rest);
        }
    }
    close(fd);
    // The regular files of the folder, to know without a call per file
    // whether an application's art is still there.
    if (g.earlier.empty()) return;
    const int dup_fd = openat(g.dir.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = dup_fd >= 0 ? fdopendir(dup_fd) : nullptr;
    if (dir == nullptr) {
        if (dup_fd >= 0) close(dup_fd);
        g.earlier.clear();
        return;
    }
    while (const dirent* e = readdir(dir)) {
        struct stat est {};
        const bool regular = e->d_type == DT_REG ||
                             (e->d_type == DT_UNKNOWN && fstatat(g.dir.fd, e->d_name, &est, AT_SYMLINK_NOFOLLOW) == 0 &&
                              S_ISREG(est.st_mode));
        if (regular) g.files.insert(e->d_name);
    }
    closedir(dir);
}

// True when an earlier run rendered `base` from the same bytes and time and
// its files are all still there.
bool still_rendered(const Gallery& g, const std::string& base, const std::string& hash, std::int64_t mtime) {
    const auto it = g.earlier.find(base);
    if (it == g.earlier.end() || it->second.sha256 != hash || it->second.mtime != mtime) return false;
    for (const char* ext : {".ans", ".bin", ".png", ".APP"}) {
        if (g.files.count(base + ext) == 0) return false;
    }
    return true;
}

std::string json_document_of(const Application& app) {
    std::string out;
    append_json_line(out, app);
    return out;
}

Failure gallery_failure(const Gallery& g, const std::string& name, int err) {
    return Failure("talread: " + shown_name(g.dir.path + "/" + name), std::strerror(err));
}

// Keeps an application's row, card and feed entries in the scratch file.
Failure append_parts(Gallery& g, const Application& app, const std::string& base, std::int64_t mtime,
                     const Sha256& hash) {
    const std::string row = row_html(app, base, mtime);
    const std::string card = card_html(app, base, mtime);
    std::vector<FeedEntry> entries = status_entries(app, base);
    entries.insert(entries.begin(), FeedEntry{mtime, feed_entry(app, base, mtime, hash)});
    std::string parts = row + card;
    const std::uint64_t start = g.cards_size;
    for (const FeedEntry& e : entries) {
        g.feed.push_back(FeedPlace{e.time, start + parts.size(), static_cast<std::uint32_t>(e.xml.size())});
        parts += e.xml;
    }
    std::string_view rest = parts;
    while (!rest.empty()) {
        const ssize_t n = pwrite(g.cards_fd, rest.data(), rest.size(),
                                 static_cast<off_t>(g.cards_size + (parts.size() - rest.size())));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return gallery_failure(g, "index.html", errno);
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    g.cards.push_back(CardPlace{mtime, page_of(app), status_page_of(app), g.cards_size,
                                static_cast<std::uint32_t>(row.size()), static_cast<std::uint32_t>(card.size())});
    g.cards_size += parts.size();
    return {};
}

// A page being written: its bytes gathered into large writes.
struct PageWriter {
    Gallery& g;
    PendingFile& page;
    std::string buf;
    static constexpr std::size_t BLOCK = 1 << 16;

    Failure add(std::string_view bytes) {
        buf += bytes;
        return buf.size() >= BLOCK ? flush() : Failure();
    }
    // Adds `size` bytes from `offset` of the scratch file.
    Failure add_part(std::uint64_t offset, std::size_t size) {
        const std::size_t old = buf.size();
        buf.resize(old + size);
        std::size_t got = 0;
        while (got < size) {
            const ssize_t n = pread(g.cards_fd, buf.data() + old + got, size - got, static_cast<off_t>(offset + got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return gallery_failure(g, page.name, n < 0 ? errno : EIO);
            got += static_cast<std::size_t>(n);
        }
        return buf.size() >= BLOCK ? flush() : Failure();
    }
    Failure flush() {
        Failure f = append_file(g.dir, page, buf);
        buf.clear();
        return f;
    }
};

// Writes page `name`, its content made by `write` into a PageWriter.
template <typename Write>
Failure write_page(Gallery& g, const std::string& name, Write write) {
    PendingFile page;
    Failure f = begin_file(g.dir, name, page);
    PageWriter out{g, page, {}};
    if (!f) f = write(out);
    if (!f) f = out.flush();
    if (f) {
        abandon_file(g.dir, page);
        return f;
    }
    return commit_file(g.dir, page);
}

}  // namespace

Failure parse_formats(std::string_view list, unsigned& formats) {
    formats = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = list.find(',', start);
        const std::string_view item = list.substr(start, comma == std::string_view::npos ? comma : comma - start);
        const auto known = std::find_if(std::begin(FORMATS), std::end(FORMATS),
                                        [&](const FormatName& f) { return item == f.name; });
        if (known == std::end(FORMATS)) {
            std::string why = "unknown format '" + shown_name(item) + "' (known: ";
            for (const FormatName& f : FORMATS) why += std::string(f.name) + (&f == std::end(FORMATS) - 1 ? ")" : ", ");
            return Failure("talread", why);
        }
        formats |= known->bit;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return {};
}

Failure export_art(const OutDir& dir, const Application& app, const std::string& base, unsigned formats,
                   std::int64_t mtime) {
    for (const FormatName& f : FORMATS) {
        if ((formats & f.bit) == 0) continue;
        Failure failure = art_file(dir, app, base + "." + f.name, f.bit, mtime);
        if (failure) return failure;
    }
    return {};
}

Failure open_gallery(const std::string& path, Gallery& g, OutDirModes modes, const Kit& kit) {
    g.kit = &kit;
    Failure f = open_outdir(path, g.dir, OutDirUse::GALLERY, modes);
    if (f) return f;
    read_earlier(g);
    char* real = realpath(path.c_str(), nullptr);
    g.feed_id = urn_of(sha256(kit.group + " gallery " + (real != nullptr ? real : path)));
    std::free(real);
    f = scratch_file(g.dir, g.cards_fd);
    if (!f) f = begin_file(g.dir, "applications.json", g.json);
    if (!f) f = append_file(g.dir, g.json, JSON_ARRAY_OPEN);
    return f;
}

Failure add_to_gallery(Gallery& g, const Application& app) {
    const std::string base = claim_base(g.dir, app.name);
    const std::int64_t mtime = app.mtime;
    const std::string bytes = file_bytes_of(app);
    const Sha256 hash = sha256(bytes);
    const std::string hex = hex_of(hash);
    Failure f;
    const bool drawn = still_rendered(g, base, hex, mtime);
    if (!drawn) {
        f = export_art(g.dir, app, base, FORMAT_ALL, mtime);
        if (!f) f = write_whole_file(g.dir, base + ".APP", bytes);
        ++g.rendered;
    }
    // The .json holds the file's name too: written again when it differs
    // from what was written before (replacing a file costs far more than
    // comparing hashes).
    const std::string json = json_document_of(app);
    const std::string json_hex = hex_of(sha256(json));
    const bool json_kept = drawn && g.earlier[base].json_sha256 == json_hex && g.files.count(base + ".json") != 0;
    if (!f && !json_kept) f = write_whole_file(g.dir, base + ".json", json);
    if (!f) f = append_parts(g, app, base, mtime, hash);
    if (!f) f = append_file(g.dir, g.json, json_element(app, g.cards.size() == 1, base, hex, mtime, json_hex));
    return f;
}

Failure finish_gallery(Gallery& g) {
    Failure f = append_file(g.dir, g.json, json_array_close(g.cards.empty()));
    if (!f) f = commit_file(g.dir, g.json);
    if (f) return f;
    std::vector<std::size_t> order(g.cards.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return g.cards[a].mtime > g.cards[b].mtime; });
    const Kit& kit = *g.kit;
    const std::string title = kit.group + " applications";
    std::vector<std::size_t> counts(page_count(kit), 0);
    for (const CardPlace& c : g.cards) {
        ++counts[c.page];
        ++counts[c.status_page];
    }
    // The rows of page `page` (all of them for the index), newest first.
    const auto rows = [&](PageWriter& out, std::size_t page) {
        for (const std::size_t i : order) {
            const CardPlace& c = g.cards[i];
            if (page != page_count(kit) && c.page != page && c.status_page != page) continue;
            if (Failure e = out.add_part(c.offset, c.row)) return e;
        }
        return out.add(table_end());
    };
    f = write_page(g, "index.html", [&](PageWriter& out) {
        Failure e = out.add(page_head(title, g.cards.size(), counts, kit));
        if (!e) e = rows(out, page_count(kit));
        if (!e) e = out.add("<main>\n");
        for (std::size_t k = 0; k < order.size() && !e; ++k) {
            const CardPlace& c = g.cards[order[k]];
            e = out.add_part(c.offset + c.row, c.card);
        }
        if (!e) e = out.add("</main>\n" + page_tail());
        return e;
    });
    for (std::size_t p = 0; p < page_count(kit) && !f; ++p) {
        const std::string name = page_name(p, kit);
        f = write_page(g, name, [&](PageWriter& out) {
            Failure e = out.add(page_head(title + ": " + name.substr(0, name.size() - 5), g.cards.size(), counts, kit));
            if (!e) e = rows(out, p);
            if (!e) e = out.add(page_tail());
            return e;
        });
    }
    if (f) return f;
    std::stable_sort(g.feed.begin(), g.feed.end(), [](const FeedPlace& a, const FeedPlace& b) { return a.time > b.time; });
    f = write_page(g, "feed.xml", [&](PageWriter& out) {
        const std::int64_t updated = g.feed.empty() ? 0 : g.feed.front().time;
        Failure e = out.add(feed_head(g.feed_id, updated, kit));
        for (std::size_t k = 0; k < g.feed.size() && k < FEED_ENTRIES && !e; ++k) {
            e = out.add_part(g.feed[k].offset, g.feed[k].size);
        }
        if (!e) e = out.add(feed_tail());
        return e;
    });
    return f ? f : finish_outdir(g.dir);
}

void close_gallery(Gallery& g) {
    abandon_file(g.dir, g.json);
    if (g.cards_fd >= 0) close(g.cards_fd);
    g.cards_fd = -1;
    close_outdir(g.dir);
}
