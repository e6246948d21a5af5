// libFuzzer target: the reader's parsing, its renderings (plain and colour
// text, JSON, JSON lines, CSV, the --list line) and its art writers (.ans,
// .bin, PNG, the gallery's card, table row and feed entry; the names made
// for files and pack members) on arbitrary bytes, checked against the output
// rules; and, one input in 64, the gallery, export and pack writers
// themselves on a real file of the fuzzed bytes under the fuzzed name.
// Each input is also read as a review file: every entry read writes back as
// itself, and an application with that review keeps the rules in every
// output.
//
// Each input is used twice: as a whole file (mostly refused, which must give
// a reason), and as the makings of an application that parses: byte 0 picks
// the role (or none), byte 1 how many rows the general form's screen
// scrolled (0-9), the next NAME_BYTES the file name, and the rest overwrites
// the cells of both records outside the title row (of a scrolled record,
// outside the rows its form's image keeps untouched).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <array>
#include <string>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "output_rules.h"
#include "read/application.h"
#include "read/art.h"
#include "read/export.h"
#include "read/gallery.h"
#include "read/outdir.h"
#include "read/pack.h"
#include "read/png.h"
#include "read/output.h"
#include "read/review.h"
#include "screens/images.h"

namespace {

constexpr std::size_t NAME_BYTES = 16;

void require(bool ok, const char* rule, const std::string& detail) {
    if (ok) return;
    std::fprintf(stderr, "rule broken: %s: %s\n", rule, detail.c_str());
    std::abort();
}

void check_text(const std::string& text, const char* what, std::string_view allowed, bool sgr) {
    const std::string bad_utf8 = utf8_fault(text);
    require(bad_utf8.empty(), what, bad_utf8);
    const std::string bad_control = control_fault(text, allowed, sgr);
    require(bad_control.empty(), what, bad_control);
}

void check_answers(const nlohmann::json& got, const SavedForm& saved) {
    require(got.size() == saved.form->fields.size(), "json answers", "count");
    for (const Field& f : saved.form->fields) {
        const std::optional<std::string> a = answer(saved, f);
        require(a ? got.at(f.key) == *a : got.at(f.key).is_null(), "json answer", f.key);
    }
}

void check_art(const Application& app, bool png);
void check_names(const std::string& name);
void check_writers(const Application& app);

void check_outputs(const Application& app) {
    std::string plain;
    append_text_view(plain, app, false);
    check_text(plain, "plain text", "\n", false);
    std::string colour;
    append_text_view(colour, app, true);
    check_text(colour, "colour text", "\n", true);

    for (JsonLayout layout : {JsonLayout::ARRAY_MEMBER, JsonLayout::ONE_LINE}) {
        std::string json;
        append_json(json, app, layout);
        check_text(json, "json", layout == JsonLayout::ONE_LINE ? "" : "\n", false);
        const nlohmann::json doc = nlohmann::json::parse(json);  // throws, and so fails, on bad JSON
        require(doc.at("file") == shown_name(app.name), "json file", app.name);
        require(doc.at("complete") == (app.role.form != nullptr), "json complete", "");
        require(doc.at("scrolled").at("general") == app.general.scrolled, "json scrolled", "");
        check_answers(doc.at("answers").at("general"), app.general);
        if (app.role.form != nullptr) check_answers(doc.at("answers").at("role"), app.role);
    }

    // CSV: no control code but the row end, and the answers written straight
    // from their cells as the field rule writes their glyphs.
    std::string row;
    append_csv_row(row, app);
    check_text(row, "csv", "\r\n", false);
    std::string want;
    append_csv_field(want, shown_name(app.name));
    want += ',';
    if (app.role.form != nullptr) append_csv_field(want, app.role.form->name);
    for (const Form* form : {&FORM_GEN, &FORM_MUSIC, &FORM_CODE, &FORM_ARTIST, &FORM_DIST}) {
        const SavedForm* saved = form == &FORM_GEN ? &app.general : form == app.role.form ? &app.role : nullptr;
        for (const Field& f : form->fields) {
            want += ',';
            const std::optional<std::string> a = saved != nullptr ? answer(*saved, f) : std::nullopt;
            if (a) append_csv_field(want, *a);
        }
    }
    want += ",general " + std::to_string(app.general.scrolled);
    if (app.role.form != nullptr) want += " role " + std::to_string(app.role.scrolled);
    require(row == want + "\r\n", "csv fields", row);
    // Drawing a PNG takes tens of milliseconds here: one input in 64 does,
    // and writes the files.
    const bool slow = app.general.record[0] % 64 == 0;
    check_art(app, slow);
    check_names(app.name);
    if (slow) check_writers(app);
}

std::size_t count(const std::string& s, char c) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), c)); }

// A part of the pages of nothing but the form image: its markup is what
// the same part of any application holds.
const std::string& reference(int part) {
    static const std::array<std::string, 3> parts = [] {
        Application app;
        app.name = "x";
        app.general = SavedForm{record_of(IMAGE_GEN), &FORM_GEN, 0};
        return std::array<std::string, 3>{card_html(app, "x", 0), row_html(app, "x", 0),
                                          feed_entry(app, "x", 0, sha256(""))};
    }();
    return parts[part];
}

void check_markup(const std::string& made, int part, const char* what) {
    const std::string bad = utf8_fault(made);
    require(bad.empty(), what, bad);
    require(control_fault(made, "\n", false).empty(), what, "a control character");
    for (char c : {'<', '>', '"', '\''}) {
        require(count(made, c) == count(reference(part), c), what, std::string(1, c));
    }
}

// The names made from a stranger's file name.
void check_names(const std::string& name) {
    const std::string base = art_base(name);
    require(!base.empty() && base.size() <= 64 && base[0] != '.' && talread_name(base + ".ans", OutDirUse::ART),
            "art base", base);
    std::unordered_set<std::string> taken;
    for (int i = 0; i < 12; ++i) {
        const std::string pack = pack_base(name, taken);
        const bool shape = !pack.empty() && pack.size() <= 8 &&
                           std::all_of(pack.begin(), pack.end(), [](char c) {
                               return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                                      c == '~';
                           });
        require(shape && taken.size() == static_cast<std::size_t>(i + 1), "pack base", pack);
    }
    const std::string line = list_line(Application{name, {record_of(IMAGE_GEN), &FORM_GEN, 0}, {}}, 0);
    require(utf8_fault(line).empty() && control_fault(line, "\t", false).empty(), "list line", line);
}

// The writers on a real file: a gallery, its second run (which draws
// nothing), an export into the gallery and a pack, every name they make one
// of talread's own.
void check_writers(const Application& fuzzed) {
    // Removed at exit; kept alive until then (a static string would be
    // destroyed before the handler runs).
    static const std::string& root = *[] {
        static char dir[] = "/tmp/fuzz_read.XXXXXX";
        require(mkdtemp(dir) != nullptr, "fuzz folder", std::strerror(errno));
        std::atexit([] { std::filesystem::remove_all(dir); });
        return new std::string(dir);
    }();
    std::filesystem::remove_all(root + "/in");
    std::filesystem::remove_all(root + "/gallery");
    std::filesystem::create_directory(root + "/in");
    std::string file;
    for (char c : fuzzed.name) file += c == '/' || c == '\0' ? '_' : c;
    if (file.empty() || file == "." || file == "..") file = "x";
    Application app = fuzzed;
    app.name = root + "/in/" + file;
    {
        std::ofstream out(app.name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(app.general.record.data()), SCREEN_CELLS);
        if (app.role.form != nullptr) out.write(reinterpret_cast<const char*>(app.role.record.data()), SCREEN_CELLS);
        require(out.good(), "fuzz file", app.name);
    }
    for (int run = 0; run < 2; ++run) {
        Gallery g;
        Failure f = open_gallery(root + "/gallery", g);
        if (!f) f = add_to_gallery(g, app);
        if (!f) f = add_to_gallery(g, app);  // the same name twice
        if (!f) f = finish_gallery(g);
        require(!f, "gallery", f.line());
        require(g.rendered == (run == 0 ? 2u : 0u), "second run draws nothing", std::to_string(g.rendered));
        close_gallery(g);
    }
    OutDir out;
    Failure f = open_outdir(root + "/gallery", out);
    if (!f) f = export_art(out, app, claim_base(out, app.name), FORMAT_ANS | FORMAT_BIN, 0);
    require(!f, "export", f.line());
    close_outdir(out);
    for (const auto& e : std::filesystem::directory_iterator(root + "/gallery")) {
        const std::string name = e.path().filename().string();
        const bool page = name == "index.html" || name == "feed.xml" || name.ends_with(".html") ||
                          name == "applications.json";
        require(e.is_regular_file() && (page || talread_name(name, OutDirUse::GALLERY)) && name[0] != '.',
                "gallery file name", name);
    }
    Pack pack;
    f = open_pack(root + "/P.ZIP", pack);
    if (!f) f = add_to_pack(pack, app);
    if (!f) f = finish_pack(pack);
    require(!f, "pack", f.line());
    close_pack(pack);
    struct stat st {};
    require(stat((root + "/P.ZIP").c_str(), &st) == 0 && st.st_size > 0 && (st.st_mode & 077) == 0, "pack file", "");
}

void check_art(const Application& app, bool png) {
    const Picture pic = picture_of(app);
    std::string bin;
    append_bin(bin, pic, sauce_of(app, 0));
    require(bin.size() == ART_BYTES + 1 + SAUCE_BYTES, "bin size", std::to_string(bin.size()));
    require(std::memcmp(pic.data(), bin.data(), ART_BYTES) == 0, "bin cells", "");
    require(bin.compare(ART_BYTES, 8, "\x1aSAUCE00") == 0, "bin sauce", "");

    // ANSI art: no byte a viewer acts on but SGR sequences, CR LF and the one Ctrl-Z.
    std::string ans;
    append_ans(ans, pic, sauce_of(app, 0));
    const std::size_t eof = ans.size() - SAUCE_BYTES - 1;
    require(ans.find('\x1a') == eof, "ans end of file", std::to_string(ans.find('\x1a')));
    const std::string data = ans.substr(0, eof);
    for (std::size_t i = 0; i < data.size(); ++i) {
        const auto b = static_cast<unsigned char>(data[i]);
        if (b == '\r') require(i + 1 < data.size() && data[i + 1] == '\n', "ans CR LF", std::to_string(i));
        if (b == '\n') require(i > 0 && data[i - 1] == '\r', "ans CR LF", std::to_string(i));
        if (b == 0x1b) {
            const std::size_t m = data.find('m', i);
            require(m != std::string::npos && data.compare(i, 2, "\x1b[") == 0 &&
                        data.find_first_not_of("0123456789;", i + 2) == m,
                    "ans SGR", std::to_string(i));
        }
        require(b != 0x00 && b != 0x09 && b != 0x1a, "ans control byte", std::to_string(i));
    }
    std::uint32_t size = 0;
    for (int k = 3; k >= 0; --k) size = size << 8 | static_cast<std::uint8_t>(ans[eof + 1 + 90 + k]);
    require(size == eof, "ans FileSize", std::to_string(size));

    // The card, row and feed entry: valid UTF-8 and exactly the markup of
    // their own, whatever the file holds.
    check_markup(card_html(app, "x", 0), 0, "card");
    check_markup(row_html(app, "x", 0), 1, "table row");
    check_markup(feed_entry(app, "x", 0, sha256(app.name)), 2, "feed entry");
    if (png) {
        std::string image;
        const Failure f = png_of(pic, image);
        require(!f && image.compare(0, 4, "\x89PNG") == 0, "png", f.line());
    }
}

void fuzz_whole_file(const std::uint8_t* data, std::size_t size) {
    Application app;
    const Failure failure = parse_application(std::span<const std::uint8_t>(data, size), app);
    if (failure) {
        require(failure.text.rfind("not an application (", 0) == 0, "refusal reason", failure.text);
        return;
    }
    check_outputs(app);
}

void fuzz_overlay(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return;
    const Form* role = role_form(data[0] % 5);
    const int scrolled = data[1] % 10;
    std::size_t at = 2;
    Application app;
    for (; at < size && at < 2 + NAME_BYTES; ++at) app.name.push_back(static_cast<char>(data[at]));
    // The general form shifted up by `scrolled` rows, blank rows below.
    Record general{};
    general.fill(' ');
    const Record image = record_of(IMAGE_GEN);
    std::copy(image.begin() + scrolled * SCREEN_COLS, image.end(), general.begin());
    app.general = SavedForm{general, &FORM_GEN, scrolled};
    if (role != nullptr) app.role = SavedForm{record_of(role->image), role, 0};
    // What may be overwritten: only where typing could reach, the rows from
    // the form's first gap on (for a scrolled record, shifted up), and of a
    // scrolled record then at most one cell in 16, so that the form stays
    // recognisable.
    for (SavedForm* s : {&app.general, &app.role}) {
        if (s->form == nullptr) continue;
        const int keep_rows = s->form->fields.front().row - 1 - s->scrolled;
        for (std::size_t i = 0; i < s->record.size() && at < size; ++i) {
            const int row = static_cast<int>(i / SCREEN_COLS) + 1;
            if (row <= keep_rows || (s->scrolled != 0 && i % 16 != 0)) continue;
            s->record[i] = data[at++];
        }
    }
    // So the bytes must parse as this application.
    std::string bytes(app.general.record.begin(), app.general.record.end());
    if (role != nullptr) bytes.append(app.role.record.begin(), app.role.record.end());
    Application parsed;
    const Failure failure =
        parse_application(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), parsed);
    require(!failure, "records parse", failure.text);
    require(parsed.role.form == role, "role found", role != nullptr ? role->name : "none");
    require(parsed.general.scrolled == scrolled, "scroll found", std::to_string(parsed.general.scrolled));
    check_outputs(app);
}

}  // namespace

void fuzz_review(const std::uint8_t* data, std::size_t size) {
    Review review;
    std::vector<std::string> warnings;
    read_review(std::string_view(reinterpret_cast<const char*>(data), size), review, warnings);
    for (const ReviewLine& l : review.lines) {
        const std::string written = review_line(l);
        ReviewLine back;
        require(written.ends_with('\n') && parse_review_line(std::string_view(written).substr(0, written.size() - 1), back) &&
                    back.member == l.member && back.what == l.what && back.text == l.text,
                "review line written back", written);
    }
    Application app;
    app.name = "r.APP";
    app.general = SavedForm{record_of(IMAGE_GEN), &FORM_GEN, 0};
    app.review = review;
    std::string plain;
    append_text_view(plain, app, false);
    check_text(plain, "plain text with a review", "\n", false);
    std::string json;
    append_json(json, app, JsonLayout::ONE_LINE);
    check_text(json, "json with a review", "", false);
    const nlohmann::json doc = nlohmann::json::parse(json);
    require(doc.at("votes").size() == review.votes.size(), "json votes", json);
    std::string row;
    append_csv_row(row, app);
    check_text(row, "csv with a review", "\r\n", false);
    check_text(list_line(app, 0), "list line with a review", "\t", false);
    check_markup(card_html(app, "x", 0), 0, "card with a review");
    check_markup(row_html(app, "x", 0), 1, "table row with a review");
    for (const FeedEntry& e : status_entries(app, "x")) check_markup(e.xml, 2, "status entry");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_whole_file(data, size);
    fuzz_overlay(data, size);
    fuzz_review(data, size);
    return 0;
}
