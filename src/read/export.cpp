#include "read/export.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "read/art.h"
#include "read/gallery.h"
#include "read/output.h"
#include "read/png.h"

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

// One element of the top-level JSON array, as --json writes it.
std::string json_element(const Application& app, bool first) {
    std::string out = first ? "  " : ",\n  ";
    append_json(out, app, JsonLayout::ARRAY_MEMBER);
    return out;
}

std::string json_document_of(const Application& app) {
    std::string out;
    append_json(out, app, JsonLayout::ONE_LINE);
    out += '\n';
    return out;
}

Failure gallery_failure(const Gallery& g, const std::string& name, int err) {
    return Failure("talread: " + shown_name(g.dir.path + "/" + name), std::strerror(err));
}

Failure append_card(Gallery& g, std::string_view card, std::int64_t mtime) {
    const std::uint64_t offset = g.cards_size;
    std::string_view rest = card;
    while (!rest.empty()) {
        const ssize_t n = write(g.cards_fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return gallery_failure(g, "index.html", errno);
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    g.cards_size += card.size();
    g.cards.push_back(CardPlace{mtime, offset, card.size()});
    return {};
}

// Copies the card at `place` of the scratch file to the page.
Failure copy_card(Gallery& g, PendingFile& page, const CardPlace& place, std::string& buf) {
    buf.resize(place.size);
    std::size_t got = 0;
    while (got < place.size) {
        const ssize_t n = pread(g.cards_fd, buf.data() + got, place.size - got, static_cast<off_t>(place.offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return gallery_failure(g, "index.html", n < 0 ? errno : EIO);
        got += static_cast<std::size_t>(n);
    }
    return append_file(g.dir, page, buf);
}

}  // namespace

std::string parse_formats(std::string_view list, unsigned* formats) {
    *formats = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = list.find(',', start);
        const std::string_view item = list.substr(start, comma == std::string_view::npos ? comma : comma - start);
        const auto known = std::find_if(std::begin(FORMATS), std::end(FORMATS),
                                        [&](const FormatName& f) { return item == f.name; });
        if (known == std::end(FORMATS)) {
            return "unknown format '" + shown_name(item) + "' (known: ans, bin, png)";
        }
        *formats |= known->bit;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return "";
}

Failure modification_time(const std::string& path, std::int64_t& mtime) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return Failure("talread: " + shown_name(path), std::strerror(errno));
    mtime = static_cast<std::int64_t>(st.st_mtime);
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

Failure open_gallery(const std::string& path, Gallery& g) {
    Failure f = open_outdir(path, g.dir);
    if (!f) f = scratch_file(g.dir, g.cards_fd);
    if (!f) f = begin_file(g.dir, "applications.json", g.json);
    if (!f) f = append_file(g.dir, g.json, "[\n");
    return f;
}

Failure add_to_gallery(Gallery& g, const Application& app) {
    const std::string base = claim_base(g.dir, app.name);
    std::int64_t mtime = 0;
    Failure f = modification_time(app.name, mtime);
    if (!f) f = export_art(g.dir, app, base, FORMAT_ALL, mtime);
    if (!f) f = write_whole_file(g.dir, base + ".APP", file_bytes_of(app));
    if (!f) f = write_whole_file(g.dir, base + ".json", json_document_of(app));
    if (!f) f = append_card(g, card_html(app, base, mtime), mtime);
    if (!f) f = append_file(g.dir, g.json, json_element(app, g.cards.size() == 1));
    return f;
}

Failure finish_gallery(Gallery& g) {
    Failure f = append_file(g.dir, g.json, g.cards.empty() ? "]\n" : "\n]\n");
    if (!f) f = commit_file(g.dir, g.json);
    if (f) return f;
    std::vector<std::size_t> order(g.cards.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return g.cards[a].mtime > g.cards[b].mtime; });
    PendingFile page;
    f = begin_file(g.dir, "index.html", page);
    if (!f) f = append_file(g.dir, page, page_head(g.cards.size()));
    std::string buf;
    for (std::size_t i = 0; i < order.size() && !f; ++i) f = copy_card(g, page, g.cards[order[i]], buf);
    if (!f) f = append_file(g.dir, page, page_tail());
    if (f) {
        abandon_file(g.dir, page);
        return f;
    }
    f = commit_file(g.dir, page);
    return f ? f : finish_outdir(g.dir);
}

void close_gallery(Gallery& g) {
    abandon_file(g.dir, g.json);
    if (g.cards_fd >= 0) close(g.cards_fd);
    g.cards_fd = -1;
    close_outdir(g.dir);
}
