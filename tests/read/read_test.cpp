// The reader: round trips through the form, hostile files, and the rules of
// every output.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "console/cp437.h"
#include "support/memory_terminal.h"
#include "support/temp_dir.h"
#include "console/sgr.h"
#include "fixtures.h"
#include "output_rules.h"
#include "read/application.h"
#include "read/output.h"
#include "read/pack.h"
#include "screens/images.h"

namespace {

using nlohmann::json;

std::string rtrim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        out.push_back(text.substr(start, nl - start));
    }
    EXPECT_EQ(start, text.size()) << "text does not end in a line end";
    return out;
}

// A record whose title cells (row 2, columns 29-51) hold a code no image has.
Record untitled(Record r) {
    for (int x = 29; x <= 51; ++x) r[static_cast<std::size_t>(cell_index(x, 2))] = 0x01;
    return r;
}

// A record shifted up by `k` rows, blank rows coming in below, as the
// screen scrolls.
Record shifted(const Record& r, int k) {
    Record out;
    out.fill(' ');
    std::copy(r.begin() + k * SCREEN_COLS, r.end(), out.begin());
    return out;
}

// The JSON document of one application, parsed.
json json_doc(const Application& app) {
    std::string text;
    append_json(text, app, JsonLayout::ARRAY_MEMBER);
    return json::parse(text);
}

// The CSV row of one application as its fields (RFC 4180, as written here:
// quoted fields may hold commas, doubled quotes and line ends).
std::vector<std::string> csv_fields(const std::string& row) {
    std::vector<std::string> out(1);
    bool quoted = false;
    for (std::size_t i = 0; i + 2 <= row.size(); ++i) {
        const char c = row[i];
        if (quoted) {
            if (c == '"' && row[i + 1] == '"') {
                out.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                out.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            out.emplace_back();
        } else if (c == '\r' && i + 2 == row.size()) {
            break;
        } else {
            out.back() += c;
        }
    }
    return out;
}

// The glyphs of a screen's cells (x, y) to (x + n - 1, y), as shown.
std::string screen_glyphs(const Screen& screen, int x, int y, int n) {
    std::string out;
    for (int i = 0; i < n && x + i <= SCREEN_COLS; ++i) {
        append_glyph(out, char_at(screen.data(), x + i, y));
    }
    return out;
}

// --- round trip through the form ------------------------------------------

// The attribute of every SGR sequence that append_sgr makes.
std::map<std::string, std::uint8_t> sgr_attributes() {
    std::map<std::string, std::uint8_t> out;
    for (int a = 0; a < 256; ++a) {
        std::string s;
        append_sgr(s, static_cast<std::uint8_t>(a));
        out.emplace(s, static_cast<std::uint8_t>(a));
    }
    return out;
}

// One line of the colour view taken apart: its glyphs and each one's attribute.
struct ColourLine {
    std::vector<std::string> glyphs;
    std::vector<int> attrs;
    bool reset_at_end = false;
};

ColourLine parse_colour_line(const std::string& line) {
    static const std::map<std::string, std::uint8_t> sgr = sgr_attributes();
    ColourLine out;
    int attr = -1;
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == '\x1b') {
            const std::size_t m = line.find('m', i);
            const std::string seq = line.substr(i, m - i + 1);
            if (seq == "\x1b[0m") {
                out.reset_at_end = m + 1 == line.size();
                attr = -1;
            } else {
                const auto it = sgr.find(seq);
                attr = it == sgr.end() ? -2 : it->second;
            }
            i = m + 1;
            continue;
        }
        const std::size_t start = i;
        char32_t cp = 0;
        next_utf8(line, &i, &cp);
        out.glyphs.push_back(line.substr(start, i - start));
        out.attrs.push_back(attr);
    }
    return out;
}

// Compares the colour view of one screen (25 lines from `first`) with the
// screen that was on view: the same glyphs, and each cell in the colours it
// had.  Of a blank cell only the background shows, so only that is compared.
void expect_colours(const std::vector<std::string>& lines, std::size_t first, const Screen& screen) {
    for (int y = 1; y <= SCREEN_ROWS; ++y) {
        SCOPED_TRACE("row " + std::to_string(y));
        const ColourLine got = parse_colour_line(lines.at(first + static_cast<std::size_t>(y) - 1));
        ASSERT_EQ(got.glyphs.size(), static_cast<std::size_t>(SCREEN_COLS));
        EXPECT_TRUE(got.reset_at_end);
        std::string row;
        for (const std::string& g : got.glyphs) row += g;
        EXPECT_EQ(row, screen_row(screen.data(), y));
        for (int x = 1; x <= SCREEN_COLS; ++x) {
            const auto cell = static_cast<std::size_t>(cell_index(x, y));
            const int want = screen[2 * cell + 1];
            const int mask = screen[2 * cell] == ' ' ? 0x70 : 0xFF;
            EXPECT_EQ(got.attrs[x - 1] & mask, want & mask) << "column " << x;
        }
    }
}

class RoundTrip : public ::testing::TestWithParam<int> {};

TEST_P(RoundTrip, AnswersScreensAndColoursComeBackAsTheScreenShowedThem) {
    const int role = GetParam();
    TempDir dir;
    const Typed typed = sample_application(role, role * 5);
    std::string error;
    const RunResult run = run_application(dir.path, typed, &error);
    ASSERT_EQ(error, "");

    Application app;
    const Failure failure = load_application(run.path, app);
    ASSERT_FALSE(failure) << failure.text;
    EXPECT_EQ(app.role.form, role_form(role));
    EXPECT_EQ(app.general.scrolled, 0);

    // JSON and CSV give each answer as the glyphs on the screen, which are
    // what was typed with its control characters as their glyphs.
    const json doc = json_doc(app);
    EXPECT_EQ(doc["file"], run.path);
    EXPECT_EQ(doc["complete"], true);
    EXPECT_EQ(doc["role"], role_form(role)->name);
    EXPECT_EQ(doc["scrolled"], json::parse(R"({"general": 0, "role": 0})"));
    std::string row;
    append_csv_row(row, app);
    const std::vector<std::string> csv = csv_fields(row);
    const std::vector<std::string> header = csv_fields(csv_header(false));
    ASSERT_EQ(csv.size(), header.size());
    const auto csv_of = [&](const std::string& column) {
        for (std::size_t i = 0; i < header.size(); ++i) {
            if (header[i] == column) return csv[i];
        }
        return std::string("<no column " + column + ">");
    };
    const Form& form = *role_form(role);
    for (auto [section, f, answers, screen, prefix] :
         {std::tuple{"general", &FORM_GEN, &typed.general, &run.general, std::string()},
          std::tuple{"role", &form, &typed.answers, &run.role, std::string(form.name) + "_"}}) {
        ASSERT_EQ(doc["answers"][section].size(), f->fields.size());
        for (std::size_t i = 0; i < f->fields.size(); ++i) {
            const Field& field = f->fields[i];
            SCOPED_TRACE(std::string(section) + " " + field.key);
            const std::string shown = rtrim(screen_glyphs(*screen, field.col, field.row, field.limit - 1));
            EXPECT_EQ(shown, rtrim(as_glyphs((*answers)[i])));
            EXPECT_EQ(doc["answers"][section][field.key], shown);
            const bool formula = !shown.empty() && std::string_view("=+-@").find(shown[0]) != std::string::npos;
            EXPECT_EQ(csv_of(prefix + field.key), (formula ? "'" : "") + shown);
        }
    }

    std::string plain;
    append_text_view(plain, app, false);
    const std::vector<std::string> lines = lines_of(plain);
    ASSERT_EQ(lines.size(), 51u);
    EXPECT_EQ(lines[0], header_line(app));
    for (int y = 1; y <= SCREEN_ROWS; ++y) {
        EXPECT_EQ(lines[static_cast<std::size_t>(y)], rtrim(screen_row(run.general.data(), y))) << y;
        EXPECT_EQ(lines[static_cast<std::size_t>(SCREEN_ROWS + y)], rtrim(screen_row(run.role.data(), y))) << y;
    }

    std::string colour;
    append_text_view(colour, app, true);
    const std::vector<std::string> clines = lines_of(colour);
    ASSERT_EQ(clines.size(), 51u);
    {
        SCOPED_TRACE("general form");
        expect_colours(clines, 1, run.general);
    }
    {
        SCOPED_TRACE("role form");
        expect_colours(clines, 26, run.role);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryRole, RoundTrip, ::testing::Values(ROLE_MUSIC, ROLE_CODE, ROLE_ARTIST, ROLE_DIST),
                         [](const auto& info) { return std::string(role_form(info.param)->name); });

TEST(Glyphs, WhatWasTypedIsExportedAsTheScreenShowedIt) {
    // The applicant's own words: "§ 3 ¶ 2 ♥ demos" typed on a keyboard
    // that gives § as 0x15, ¶ as 0x14 and ♥ as Ctrl-C; a Tab; a smiley.
    TempDir dir;
    Typed typed = sample_application(ROLE_CODE, 0);
    typed.general[1] = "\x15 3 \x14 2 \x03 demos";
    typed.general[2] = "a\tb \x01";
    std::string error;
    const RunResult run = run_application(dir.path, typed, &error);
    ASSERT_EQ(error, "");
    Application app;
    ASSERT_FALSE(load_application(run.path, app));
    const json doc = json_doc(app);
    EXPECT_EQ(doc["answers"]["general"]["real_name"], "§ 3 ¶ 2 ♥ demos");
    EXPECT_EQ(doc["answers"]["general"]["city"], "a○b ☺");
    std::string row;
    append_csv_row(row, app);
    EXPECT_NE(row.find(",§ 3 ¶ 2 ♥ demos,a○b ☺,"), std::string::npos) << row;
    EXPECT_EQ(control_fault(row, "\r\n", false), "");
}

TEST(RoundTripLineFeed, TextMovedOutOfItsGapByCtrlJStillReads) {
    // Ctrl-J moves the rest of an answer a row down, here onto the frame's
    // bottom edge: the file is still an application, the gap keeps what
    // stood before the line feed, and the moved text shows as typed.
    TempDir dir;
    Typed typed = sample_application(ROLE_ARTIST, 2);
    typed.general.back() = "ab\ncd";
    std::string error;
    const RunResult run = run_application(dir.path, typed, &error);
    ASSERT_EQ(error, "");
    Application app;
    ASSERT_FALSE(load_application(run.path, app));
    EXPECT_EQ(app.general.scrolled, 0);
    EXPECT_EQ(answer(app.general, FORM_GEN.fields.back()), "ab");
    std::string colour;
    append_text_view(colour, app, true);
    const std::vector<std::string> lines = lines_of(colour);
    ASSERT_EQ(lines.size(), 51u);
    expect_colours(lines, 1, run.general);
    EXPECT_EQ(parse_colour_line(lines[21]).attrs[7 - 1], 0x02);
}

// Seven Ctrl-J on the last line of a form scroll its screen by two rows: the
// file the form wrote is read, each answer where it now stands.
class Scrolled : public ::testing::TestWithParam<int> {};

TEST_P(Scrolled, AFormScrolledByCtrlJIsReadWhereItsAnswersNowStand) {
    const int role = GetParam();
    const Form& form = *role_form(role);
    TempDir dir;
    Typed typed = sample_application(role, 7);
    typed.general.back() = SCROLLING_ANSWER;
    const bool role_scrolls = form.fields.back().row == 20;
    if (role_scrolls) typed.answers.back() = SCROLLING_ANSWER;
    std::string error;
    const RunResult run = run_application(dir.path, typed, &error);
    ASSERT_EQ(error, "");
    // The screen that was saved did scroll: the title row is gone.
    ASSERT_EQ(screen_row(run.general.data(), 1), screen_row(IMAGE_GEN, 3));

    Application app;
    const Failure failure = load_application(run.path, app);
    ASSERT_FALSE(failure) << failure.text;
    EXPECT_EQ(app.general.scrolled, 2);
    EXPECT_EQ(app.role.form, &form);
    EXPECT_EQ(app.role.scrolled, role_scrolls ? 2 : 0);

    const json doc = json_doc(app);
    EXPECT_EQ(doc["scrolled"]["general"], 2);
    EXPECT_EQ(doc["scrolled"]["role"], role_scrolls ? 2 : 0);
    for (std::size_t i = 0; i < FORM_GEN.fields.size(); ++i) {
        const Field& f = FORM_GEN.fields[i];
        SCOPED_TRACE(f.key);
        const std::string shown = rtrim(screen_glyphs(run.general, f.col, f.row - 2, f.limit - 1));
        EXPECT_EQ(doc["answers"]["general"][f.key], shown);
        if (i + 1 < FORM_GEN.fields.size()) {
            EXPECT_EQ(shown, rtrim(as_glyphs(typed.general[i])));
        }
    }
    EXPECT_EQ(doc["answers"]["general"]["about_5"], "§♥");
    EXPECT_EQ(header_line(app).find(", general form scrolled by 2 rows"), header_line(app).size() -
              (role_scrolls ? std::string(", general form scrolled by 2 rows, role form scrolled by 2 rows").size()
                            : std::string(", general form scrolled by 2 rows").size()));

    // The views show the screens as they were, colours included.
    std::string plain;
    append_text_view(plain, app, false);
    const std::vector<std::string> lines = lines_of(plain);
    ASSERT_EQ(lines.size(), 51u);
    for (int y = 1; y <= SCREEN_ROWS; ++y) {
        EXPECT_EQ(lines[static_cast<std::size_t>(y)], rtrim(screen_row(run.general.data(), y))) << y;
    }
    std::string colour;
    append_text_view(colour, app, true);
    const std::vector<std::string> clines = lines_of(colour);
    ASSERT_EQ(clines.size(), 51u);
    expect_colours(clines, 1, run.general);
    expect_colours(clines, 26, run.role);

    std::string row;
    append_csv_row(row, app);
    EXPECT_NE(row.find(",§♥,"), std::string::npos) << row;
}

INSTANTIATE_TEST_SUITE_P(EveryRole, Scrolled, ::testing::Values(ROLE_MUSIC, ROLE_CODE, ROLE_ARTIST, ROLE_DIST),
                         [](const auto& info) { return std::string(role_form(info.param)->name); });

TEST(ScrolledRecord, AFieldScrolledOffTheTopIsNullInJsonAndEmptyInCsv) {
    // The general form shifted up by nine rows (as after fourteen Ctrl-J):
    // the handle's row 8 is gone, the rest stands nine rows higher.
    Record shifted{};
    shifted.fill(' ');
    Record gen = record_of(IMAGE_GEN);
    place(gen, FORM_GEN.fields[0], "Gone");
    place(gen, FORM_GEN.fields[2], "Oulu");
    std::copy(gen.begin() + cell_index(1, 10), gen.end(), shifted.begin());
    Application app;
    const std::string bytes = file_bytes(shifted, nullptr);
    const Failure failure =
        parse_application(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), app);
    ASSERT_FALSE(failure) << failure.text;
    EXPECT_EQ(app.general.scrolled, 9);
    app.name = "n.APP";
    const json doc = json_doc(app);
    EXPECT_TRUE(doc["answers"]["general"]["handle"].is_null());
    EXPECT_TRUE(doc["answers"]["general"]["age"].is_null());
    EXPECT_EQ(doc["answers"]["general"]["groups"], "");
    EXPECT_EQ(doc["answers"]["general"]["about_1"], "");
    EXPECT_EQ(doc["scrolled"]["general"], 9);
    EXPECT_TRUE(doc["scrolled"]["role"].is_null());
    EXPECT_EQ(header_line(app), "n.APP: handle scrolled off, incomplete (no role form), general form scrolled by 9 rows");
    std::string row;
    append_csv_row(row, app);
    EXPECT_EQ(row.rfind("n.APP,,,,,", 0), 0u) << row;
    // One row of shift is "1 row".
    std::copy(gen.begin() + cell_index(1, 2), gen.end(), shifted.begin());
    std::fill(shifted.end() - SCREEN_COLS, shifted.end(), ' ');
    const std::string one = file_bytes(shifted, nullptr);
    ASSERT_FALSE(parse_application(std::span(reinterpret_cast<const std::uint8_t*>(one.data()), one.size()), app));
    EXPECT_EQ(app.general.scrolled, 1);
    EXPECT_NE(header_line(app).find("\"Gone\", incomplete (no role form), general form scrolled by 1 row"),
              std::string::npos)
        << header_line(app);
}

TEST(Incomplete, GeneralFormAloneIsShownAndExportedAsIncomplete) {
    TempDir dir;
    Record general = record_of(IMAGE_GEN);
    place(general, FORM_GEN.fields[0], "Zed\x1b");
    place(general, FORM_GEN.fields[2], "Tampere");
    const std::string path = dir.at("ZED.APP");
    write_file(path, file_bytes(general, nullptr));

    Application app;
    ASSERT_FALSE(load_application(path, app));
    EXPECT_EQ(app.role.form, nullptr);
    EXPECT_EQ(header_line(app), path + ": handle \"Zed\u2190\", incomplete (no role form)");

    std::string text;
    append_text_view(text, app, false);
    EXPECT_EQ(lines_of(text).size(), 26u);

    const json doc = json_doc(app);
    EXPECT_EQ(doc["complete"], false);
    EXPECT_TRUE(doc["role"].is_null());
    EXPECT_TRUE(doc["answers"]["role"].is_null());
    EXPECT_EQ(doc["answers"]["general"]["handle"], "Zed\u2190");
    EXPECT_EQ(doc["answers"]["general"]["city"], "Tampere");
    EXPECT_EQ(doc["answers"]["general"]["real_name"], "");

    std::string row;
    append_csv_row(row, app);
    const std::size_t role_columns = 13 + 12 + 9 + 22;
    EXPECT_EQ(row, path + ",,Zed\u2190,,Tampere" + std::string(14, ',') + std::string(role_columns, ',') +
                       ",general 0\r\n");
}

// --- hostile files ---------------------------------------------------------

struct HostileCase {
    const char* what;
    // Makes the file in `dir` and returns its path.
    std::string (*make)(const TempDir& dir);
    const char* error;
};

std::string sized(const TempDir& dir, std::size_t size) {
    const Record gen = record_of(IMAGE_GEN);
    std::string bytes = file_bytes(gen, &gen);
    bytes.resize(size, ' ');
    const std::string path = dir.at("sized.APP");
    write_file(path, bytes);
    return path;
}

std::string with_records(const TempDir& dir, const Record& first, const Record& second) {
    const std::string path = dir.at("records.APP");
    write_file(path, file_bytes(first, &second));
    return path;
}

std::string sparse(const TempDir& dir, off_t size) {
    const std::string path = dir.at("huge.APP");
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, size), 0) << std::strerror(errno);
    close(fd);
    return path;
}

// A symbolic link at `at` to `target`, which need not exist.
void make_link(const char* target, const std::string& at) { ASSERT_EQ(symlink(target, at.c_str()), 0) << at; }

const HostileCase HOSTILE[] = {
    // what                        make                                                                          error
    {"empty file",                 [](const TempDir& d) { return sized(d, 0); },                                 "not an application (size 0 bytes)"},
    {"one byte",                   [](const TempDir& d) { return sized(d, 1); },                                 "not an application (size 1 byte)"},
    {"one byte short",             [](const TempDir& d) { return sized(d, 1999); },                              "not an application (size 1999 bytes)"},
    {"one byte over a record",     [](const TempDir& d) { return sized(d, 2001); },                              "not an application (size 2001 bytes)"},
    {"one byte short of two",      [](const TempDir& d) { return sized(d, 3999); },                              "not an application (size 3999 bytes)"},
    {"one byte too long",          [](const TempDir& d) { return sized(d, 4001); },                              "not an application (size 4001 bytes)"},
    {"huge sparse file",           [](const TempDir& d) { return sparse(d, off_t{1} << 32); },                   "not an application (size 4294967296 bytes)"},
    {"first screen not general",   [](const TempDir& d) { return with_records(d, untitled(record_of(IMAGE_GEN)), record_of(IMAGE_MUSIC)); }, "not an application (no general form)"},
    {"role form first",            [](const TempDir& d) { return with_records(d, record_of(IMAGE_MUSIC), record_of(IMAGE_GEN)); }, "not an application (no general form)"},
    {"unknown role title",         [](const TempDir& d) { return with_records(d, record_of(IMAGE_GEN), untitled(record_of(IMAGE_CODE))); }, "not an application (unknown role form)"},
    {"general form, only frame left",[](const TempDir& d) { return with_records(d, shifted(record_of(IMAGE_GEN), 20), record_of(IMAGE_MUSIC)); }, "not an application (no general form)"},
    {"role form, only frame left", [](const TempDir& d) { return with_records(d, record_of(IMAGE_GEN), shifted(record_of(IMAGE_DIST), 20)); }, "not an application (unknown role form)"},
    {"role form scrolled first",   [](const TempDir& d) { return with_records(d, shifted(record_of(IMAGE_CODE), 2), record_of(IMAGE_CODE)); }, "not an application (no general form)"},
    {"general form scrolled second",[](const TempDir& d) { return with_records(d, record_of(IMAGE_GEN), shifted(record_of(IMAGE_GEN), 3)); }, "not an application (unknown role form)"},
    {"general form twice",         [](const TempDir& d) { return with_records(d, record_of(IMAGE_GEN), record_of(IMAGE_GEN)); }, "not an application (unknown role form)"},
    {"directory",                  [](const TempDir& d) { const std::string p = d.at("dir.APP"); mkdir(p.c_str(), 0700); return p; }, "Is a directory"},
    {"FIFO",                       [](const TempDir& d) { const std::string p = d.at("fifo.APP"); mkfifo(p.c_str(), 0600); return p; }, "not an application (a FIFO)"},
    {"character device",           [](const TempDir&) { return std::string("/dev/null"); },                     "not an application (a character device)"},
    {"symbolic link loop",         [](const TempDir& d) { make_link("b.APP", d.at("a.APP")); make_link("a.APP", d.at("b.APP")); return d.at("a.APP"); }, "Too many levels of symbolic links"},
    {"dangling symbolic link",     [](const TempDir& d) { make_link("gone.APP", d.at("link.APP")); return d.at("link.APP"); }, "No such file or directory"},
    {"missing file",               [](const TempDir& d) { return d.at("missing.APP"); },                           "No such file or directory"},
    {"path through a file",        [](const TempDir& d) { sized(d, 2 * SCREEN_CELLS); return d.at("sized.APP/x"); },           "Not a directory"},
};

TEST(Hostile, EachIsRefusedWithItsReason) {
    for (const HostileCase& c : HOSTILE) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = c.make(dir);
        Application app;
        app.name = "untouched";
        const Failure failure = load_application(path, app);
        EXPECT_TRUE(failure);
        EXPECT_EQ(failure.text, c.error);
        EXPECT_EQ(app.name, "untouched");
    }
}

TEST(Hostile, ASymbolicLinkToAnApplicationIsRead) {
    TempDir dir;
    const Record gen = record_of(IMAGE_GEN);
    write_file(dir.at("real.APP"), file_bytes(gen, nullptr));
    ASSERT_EQ(symlink("real.APP", (dir.at("link.APP")).c_str()), 0);
    Application app;
    const Failure failure = load_application(dir.at("link.APP"), app);
    EXPECT_FALSE(failure) << failure.text;
}

// Root reads files of mode 000, so as root the load runs in a child that
// has become an ordinary user; the child's exit status carries the result.
TEST(Hostile, UnreadableFileGivesTheSystemsText) {
    TempDir dir;
    const Record gen = record_of(IMAGE_GEN);
    write_file(dir.at("locked.APP"), file_bytes(gen, nullptr));
    ASSERT_EQ(chmod((dir.at("locked.APP")).c_str(), 0), 0);
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    enum { REFUSED_AS_EXPECTED = 0, LOADED = 1, OTHER_ERROR = 2, NO_USER = 3 };  // the child's exit statuses
    const pid_t pid = fork();
    ASSERT_GE(pid, 0) << std::strerror(errno);
    if (pid == 0) {
        constexpr uid_t NOBODY = 65534;
        if (geteuid() == 0 && (setgid(NOBODY) != 0 || setuid(NOBODY) != 0)) _exit(NO_USER);
        Application app;
        const Failure failure = load_application(dir.at("locked.APP"), app);
        if (!failure) _exit(LOADED);
        _exit(failure.text == "Permission denied" ? REFUSED_AS_EXPECTED : OTHER_ERROR);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == NO_USER) GTEST_SKIP() << "cannot become an ordinary user here";
    EXPECT_EQ(WEXITSTATUS(status), REFUSED_AS_EXPECTED)
        << (WEXITSTATUS(status) == LOADED ? "a file of mode 000 was read" : "another error than EACCES");
}

// A read seam that counts, and can cut reads short or fail them.
struct CountingReader {
    std::size_t asked = 0;   // bytes asked for, over all calls
    std::size_t got = 0;     // bytes returned
    std::size_t chunk = 0;   // at most this many a call (0: no limit)
    int fail_first = 0;      // errno of the first call's failure (0: none)
    int calls = 0;
    ReadFn fn() {
        return [this](int fd, void* buf, std::size_t n, off_t offset) -> ssize_t {
            ++calls;
            asked += n;
            if (calls == 1 && fail_first != 0) {
                errno = fail_first;
                return -1;
            }
            const ssize_t r = ::pread(fd, buf, chunk != 0 && n > chunk ? chunk : n, offset);
            if (r > 0) got += static_cast<std::size_t>(r);
            return r;
        };
    }
};

TEST(ReadLimit, AHugeFileIsReadNoFurtherThanTheLimit) {
    TempDir dir;
    const std::string path = sparse(dir, off_t{1} << 40);
    CountingReader reader;
    Application app;
    EXPECT_EQ(load_application(path, app, reader.fn()).text, "not an application (size 1099511627776 bytes)");
    EXPECT_EQ(reader.got, READ_LIMIT);
    EXPECT_LE(reader.asked, READ_LIMIT);
}

TEST(ReadLimit, AnApplicationIsReadInOneCall) {
    // One read of READ_LIMIT bytes; its short count is the file's end.
    TempDir dir;
    const Record gen = record_of(IMAGE_GEN);
    for (const Record* second : {static_cast<const Record*>(nullptr), &gen}) {
        SCOPED_TRACE(second != nullptr ? "two records" : "one record");
        write_file(dir.at("one.APP"), file_bytes(gen, second));
        CountingReader reader;
        Application app;
        load_application(dir.at("one.APP"), app, reader.fn());
        EXPECT_EQ(reader.calls, 1);
        EXPECT_EQ(reader.asked, READ_LIMIT);
        EXPECT_EQ(reader.got, second != nullptr ? 2u * SCREEN_CELLS : 1u * SCREEN_CELLS);
    }
}

TEST(ReadLimit, ShortReadsAndInterruptionsStillGiveTheWholeFile) {
    TempDir dir;
    Record gen = record_of(IMAGE_GEN);
    place(gen, FORM_GEN.fields[0], "chunky");
    write_file(dir.at("c.APP"), file_bytes(gen, &gen));
    for (int fail : {0, EINTR}) {
        SCOPED_TRACE(fail);
        CountingReader reader;
        reader.chunk = 7;
        reader.fail_first = fail;
        Application app;
        // The second record is a general form too: read whole, then refused.
        EXPECT_EQ(load_application(dir.at("c.APP"), app, reader.fn()).text, "not an application (unknown role form)");
        EXPECT_EQ(reader.got, 2u * SCREEN_CELLS);
        EXPECT_LE(reader.asked, READ_LIMIT * static_cast<std::size_t>(reader.calls));
    }
}

TEST(ReadLimit, NothingButARegularFileIsRead) {
    // A FIFO with a writer, a device and a directory are refused before a
    // byte of them is read: the read seam is never called.
    TempDir dir;
    const std::string fifo = dir.at("fifo.APP");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int writer_side = open(fifo.c_str(), O_RDWR | O_NONBLOCK);  // holds the FIFO open, with data waiting
    ASSERT_GE(writer_side, 0);
    ASSERT_EQ(write(writer_side, "x", 1), 1);
    const std::string directory = dir.at("dir.APP");
    ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
    for (const std::string& path : {fifo, std::string("/dev/zero"), directory}) {
        SCOPED_TRACE(path);
        CountingReader reader;
        Application app;
        EXPECT_TRUE(load_application(path, app, reader.fn()));
        EXPECT_EQ(reader.calls, 0);
    }
    char left = 0;
    EXPECT_EQ(read(writer_side, &left, 1), 1) << "the FIFO's byte was taken";
    close(writer_side);
}

TEST(ReadLimit, AFailedReadGivesTheSystemsText) {
    TempDir dir;
    write_file(dir.at("e.APP"), file_bytes(record_of(IMAGE_GEN), nullptr));
    CountingReader reader;
    reader.fail_first = EIO;
    Application app;
    EXPECT_EQ(load_application(dir.at("e.APP"), app, reader.fn()).text, "Input/output error");
}

// --- every byte value --------------------------------------------------------

// An application of `role` whose answers hold every byte value 0x00-0xFF, in
// order across the gaps of both forms, and whose other cells outside the
// title rows hold every value too.
Application every_byte(int role, std::string name) {
    const Form& form = *role_form(role);
    Application app;
    app.name = std::move(name);
    app.general = SavedForm{record_of(IMAGE_GEN), &FORM_GEN, 0};
    app.role = SavedForm{record_of(form.image), &form, 0};
    for (Record* r : {&app.general.record, &app.role.record}) {
        for (std::size_t i = 0; i < r->size(); ++i) {
            if (i / SCREEN_COLS != 1) (*r)[i] = static_cast<std::uint8_t>(i * 7);
        }
    }
    int b = 0;
    for (auto [record, f] : {std::pair{&app.general.record, &FORM_GEN}, std::pair{&app.role.record, &form}}) {
        for (const Field& field : f->fields) {
            std::string bytes;
            for (int i = 0; i + 1 < field.limit; ++i) bytes.push_back(static_cast<char>(b++ & 0xFF));
            place(*record, field, bytes);
        }
    }
    EXPECT_GE(b, 256);
    return app;
}

// The answer of `field` as the screen shows it: every byte its glyph, 0x00 a
// blank; trailing blanks trimmed.
std::string shown_answer(const Record& record, const Field& field) {
    std::string out;
    for (int i = 0; i + 1 < field.limit; ++i) append_glyph(out, record_cell(record, field.col + i, field.row));
    return rtrim(out);
}

TEST(EveryByte, TextAndColourHoldNoControlCodeButLineEnds) {
    for (int role : {ROLE_MUSIC, ROLE_CODE, ROLE_ARTIST, ROLE_DIST}) {
        SCOPED_TRACE(role);
        const Application app = every_byte(role, "name\x1b[2J\x9b\xc2\x9b\x07.APP");
        std::string plain;
        append_text_view(plain, app, false);
        EXPECT_EQ(utf8_fault(plain), "");
        EXPECT_EQ(control_fault(plain, "\n", false), "");
        EXPECT_EQ(lines_of(plain).size(), 51u);
        std::string colour;
        append_text_view(colour, app, true);
        EXPECT_EQ(utf8_fault(colour), "");
        EXPECT_EQ(control_fault(colour, "\n", true), "");
        EXPECT_EQ(lines_of(colour).size(), 51u);
    }
}

TEST(EveryByte, JsonHoldsNoControlCodeAndGivesEveryByteAsItsGlyph) {
    const Application app = every_byte(ROLE_DIST, "a\x1b\x7f\xc2\x85\xff\"\\.APP");
    for (JsonLayout layout : {JsonLayout::ARRAY_MEMBER, JsonLayout::ONE_LINE}) {
        std::string text;
        append_json(text, app, layout);
        EXPECT_EQ(utf8_fault(text), "");
        EXPECT_EQ(control_fault(text, layout == JsonLayout::ONE_LINE ? "" : "\n", false), "");
        const json doc = json::parse(text);
        EXPECT_EQ(doc["file"], "a\\x1b\\x7f\\xc2\\x85\\xff\"\\.APP");
        for (const Field& f : FORM_GEN.fields) EXPECT_EQ(doc["answers"]["general"][f.key], shown_answer(app.general.record, f));
        for (const Field& f : FORM_DIST.fields) EXPECT_EQ(doc["answers"]["role"][f.key], shown_answer(app.role.record, f));
    }
}

TEST(EveryByte, CsvHoldsNoControlCodeButRowEndsAndAgreesWithTheFieldRules) {
    const Application app = every_byte(ROLE_CODE, "b\x1b\xc2\x9b,\".APP");
    std::string row;
    append_csv_row(row, app);
    EXPECT_EQ(utf8_fault(row), "");
    EXPECT_EQ(control_fault(row, "\r\n", false), "");
    EXPECT_EQ(row.find('\r'), row.size() - 2);
    // Each answer written straight from its cells is the field that the
    // general rule makes of its glyphs.
    std::string want;
    append_csv_field(want, shown_name(app.name));
    want += ",coder";
    for (const Field& f : FORM_GEN.fields) {
        want += ',';
        append_csv_field(want, shown_answer(app.general.record, f));
    }
    for (const Form* form : {&FORM_MUSIC, &FORM_CODE, &FORM_ARTIST, &FORM_DIST}) {
        for (const Field& f : form->fields) {
            want += ',';
            if (form == &FORM_CODE) append_csv_field(want, shown_answer(app.role.record, f));
        }
    }
    EXPECT_EQ(row, want + ",general 0 role 0\r\n");
}

// --- names, CSV fields, header -----------------------------------------------

TEST(Names, ControlsAndBadBytesAreEscaped) {
    struct Case {
        const char* raw;
        const char* shown;
    };
    const Case cases[] = {
        // raw                shown
        {"plain.APP",         "plain.APP"},
        {"J\xc3\xa4rvi.APP",  "J\xc3\xa4rvi.APP"},
        {"a\x1b[2Jb",         "a\\x1b[2Jb"},
        {"bell\x07\x7f",      "bell\\x07\\x7f"},
        {"csi\x9b",           "csi\\x9b"},
        {"c1\xc2\x9b",        "c1\\xc2\\x9b"},
        {"cut\xe2\x82",       "cut\\xe2\\x82"},
        {"over\xc0\xaf",      "over\\xc0\\xaf"},
        {"line\nend",         "line\\x0aend"},
        {"rlo\xe2\x80\xaegpj.exe", "rlo\\xe2\\x80\\xaegpj.exe"},
        {"fsi\xe2\x81\xa8x",     "fsi\\xe2\\x81\\xa8x"},
        {"lrm\xe2\x80\x8ex",     "lrm\xe2\x80\x8ex"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(shown_name(c.raw), c.shown);
        EXPECT_EQ(control_fault(shown_name(c.raw), "", false), "");
    }
}

TEST(Csv, FieldsAreQuotedAndMadeSpreadsheetSafe) {
    struct Case {
        const char* value;
        const char* field;
    };
    const Case cases[] = {
        // value              field
        {"plain",             "plain"},
        {"",                  ""},
        {"a,b",               "\"a,b\""},
        {"say \"hi\"",        "\"say \"\"hi\"\"\""},
        {"two\nlines",        "\"two\nlines\""},
        {"=1+1",              "'=1+1"},
        {"+49",               "'+49"},
        {"-5",                "'-5"},
        {"@SUM(A1)",          "'@SUM(A1)"},
        {"\tx",               "\"'\tx\""},
        {"\rx",               "\"'\rx\""},
        {"a\tb",              "\"a\tb\""},
        {"esc\x1b[1m",        "\"esc\x1b[1m\""},
        {"del\x7f",           "\"del\x7f\""},
        {"\x01",              "\"\x01\""},
        {"=a,b",              "\"'=a,b\""},
        {"a=b",               "a=b"},
        {"○ tab ♥",           "○ tab ♥"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        std::string out;
        append_csv_field(out, c.value);
        EXPECT_EQ(out, c.field);
    }
}

TEST(Csv, HeaderNamesTheGeneralKeysThenEveryRolesPrefixedKeysThenScrolled) {
    EXPECT_EQ(csv_header(false),
              "file,role,"
              "handle,real_name,city,country,age,voice_phone_country,voice_phone_number,data_phone_country,"
              "data_phone_number,scene_years,short_nick,groups,about_1,about_2,about_3,about_4,about_5,"
              "musician_trackers,musician_style,musician_tracks_per_month,musician_likes_own_music,"
              "musician_months_experience,musician_rating,musician_module_size_kb,musician_chip_music,"
              "musician_about_1,musician_about_2,musician_about_3,musician_about_4,musician_about_5,"
              "coder_languages,coder_rating,coder_preferred_languages,coder_months_experience,coder_gfx_oriented,"
              "coder_work_1,coder_work_2,coder_work_3,coder_why_1,coder_why_2,coder_why_3,coder_why_4,"
              "artist_months_experience,artist_rating,artist_art_kind_1,artist_art_kind_2,artist_art_kind_3,"
              "artist_atmosphere_1,artist_atmosphere_2,artist_atmosphere_3,artist_days_per_picture,"
              "dist_board_name,dist_nodes,dist_max_speed_bps,dist_phone_1_country,dist_phone_1_number,"
              "dist_hd_size_gigs,dist_file_speed_days,dist_phone_2_country,dist_phone_2_number,dist_calls_per_day,"
              "dist_phone_3_country,dist_phone_3_number,dist_users,dist_bbs_system,dist_affils_1,dist_affils_2,"
              "dist_affils_3,dist_affils_4,dist_affils_5,dist_why_1,dist_why_2,dist_why_3,scrolled\r\n");
}

TEST(Header, NamesFileHandleAndRole) {
    Record gen = record_of(IMAGE_GEN);
    place(gen, FORM_GEN.fields[0], "\x84nd\x1b   ");
    Application app;
    app.name = "x\x1b.APP";
    app.general = SavedForm{gen, &FORM_GEN, 0};
    app.role = SavedForm{record_of(IMAGE_ARTIST), &FORM_ARTIST, 0};
    EXPECT_EQ(header_line(app), "x\\x1b.APP: handle \"\u00e4nd\u2190\", role artist");
}

}  // namespace

TEST(DizLine, TheHandleAsABoardsFileListShowsIt) {
    // What a handle may hold against what the pack's FILE_ID.DIZ says.
    struct Case {
        std::string_view handle, line;
    };
    const Case cases[] = {
        // handle                 line
        {"Kestrel",               "Kestrel  incomplete"},
        {"|04Red|07",             "?04Red?07  incomplete"},
        {"@X4FHi @USER@",         "?X4FHi ?USER?  incomplete"},
        {"caf\x82 \x1b[2J",       "caf? ?[2J  incomplete"},
        {"",                      "(no handle)  incomplete"},
    };
    for (const Case& c : cases) {
        Record gen = record_of(IMAGE_GEN);
        place(gen, FORM_GEN.fields[0], c.handle);
        const Application app{"a.APP", {gen, &FORM_GEN, 0}, {}};
        EXPECT_EQ(diz_line(app), c.line) << c.handle;
    }
    Record gen = record_of(IMAGE_GEN);
    place(gen, FORM_GEN.fields[0], "Kestrel");
    const Application coder{"c.APP", {gen, &FORM_GEN, 0}, {record_of(FORM_CODE.image), &FORM_CODE, 0}};
    EXPECT_EQ(diz_line(coder), "Kestrel  coder");
}
