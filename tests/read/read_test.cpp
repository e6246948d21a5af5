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
#include "console/sgr.h"
#include "fixtures.h"
#include "output_rules.h"
#include "read/application.h"
#include "read/output.h"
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

// A temporary directory removed with everything in it at the end of a test.
struct TempDir {
    std::string path = make_temp_dir();
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// A record whose title cells (row 2, columns 29-51) hold a code no image has.
Record untitled(Record r) {
    for (int x = 29; x <= 51; ++x) r[80 + x - 1] = 0x01;
    return r;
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
    for (int y = 1; y <= 25; ++y) {
        SCOPED_TRACE("row " + std::to_string(y));
        const ColourLine got = parse_colour_line(lines.at(first + static_cast<std::size_t>(y) - 1));
        ASSERT_EQ(got.glyphs.size(), 80u);
        EXPECT_TRUE(got.reset_at_end);
        std::string row;
        for (const std::string& g : got.glyphs) row += g;
        EXPECT_EQ(row, screen_row(screen.data(), y));
        for (int x = 1; x <= 80; ++x) {
            const std::size_t cell = static_cast<std::size_t>((y - 1) * 80 + (x - 1));
            const int want = screen[2 * cell + 1];
            const int mask = screen[2 * cell] == ' ' ? 0x70 : 0xFF;
            EXPECT_EQ(got.attrs[x - 1] & mask, want & mask) << "column " << x;
        }
    }
}

class RoundTrip : public ::testing::TestWithParam<int> {};

TEST_P(RoundTrip, AnswersScreensAndColoursComeBackAsTyped) {
    const int role = GetParam();
    TempDir dir;
    const Typed typed = sample_application(role, role * 5);
    std::string error;
    const RunResult run = run_application(dir.path, typed, &error);
    ASSERT_EQ(error, "");

    Application app;
    ASSERT_TRUE(load_application(run.path, &app, &error)) << error;
    EXPECT_EQ(app.role, role_form(role));

    const json doc = json::parse(json_text(json_of(app)));
    EXPECT_EQ(doc["file"], run.path);
    EXPECT_EQ(doc["complete"], true);
    EXPECT_EQ(doc["role"], role_form(role)->name);
    for (std::size_t i = 0; i < FORM_GEN.fields.size(); ++i) {
        EXPECT_EQ(doc["answers"]["general"][FORM_GEN.fields[i].key], rtrim(typed.general[i])) << i;
    }
    const Form& form = *role_form(role);
    ASSERT_EQ(doc["answers"]["role"].size(), form.fields.size());
    for (std::size_t i = 0; i < form.fields.size(); ++i) {
        EXPECT_EQ(doc["answers"]["role"][form.fields[i].key], rtrim(typed.answers[i])) << i;
    }

    std::string plain;
    append_text_view(plain, app, false);
    const std::vector<std::string> lines = lines_of(plain);
    ASSERT_EQ(lines.size(), 51u);
    EXPECT_EQ(lines[0], header_line(app));
    for (int y = 1; y <= 25; ++y) {
        EXPECT_EQ(lines[static_cast<std::size_t>(y)], rtrim(screen_row(run.general.data(), y))) << y;
        EXPECT_EQ(lines[static_cast<std::size_t>(25 + y)], rtrim(screen_row(run.role.data(), y))) << y;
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
    ASSERT_TRUE(load_application(run.path, &app, &error)) << error;
    EXPECT_EQ(answer(app.general, FORM_GEN.fields.back(), Controls::AS_TYPED), "ab");
    std::string colour;
    append_text_view(colour, app, true);
    const std::vector<std::string> lines = lines_of(colour);
    ASSERT_EQ(lines.size(), 51u);
    expect_colours(lines, 1, run.general);
    EXPECT_EQ(parse_colour_line(lines[21]).attrs[7 - 1], 0x02);
}

TEST(Incomplete, GeneralFormAloneIsShownAndExportedAsIncomplete) {
    TempDir dir;
    Record general = record_of(IMAGE_GEN);
    place(general, FORM_GEN.fields[0], "Zed\x1b");
    place(general, FORM_GEN.fields[2], "Tampere");
    const std::string path = dir / "ZED.APP";
    ASSERT_TRUE(write_file(path, file_bytes(general, nullptr)));

    Application app;
    std::string error;
    ASSERT_TRUE(load_application(path, &app, &error)) << error;
    EXPECT_EQ(app.role, nullptr);
    EXPECT_EQ(header_line(app), path + ": handle \"Zed\u2190\", incomplete (no role form)");

    std::string text;
    append_text_view(text, app, false);
    EXPECT_EQ(lines_of(text).size(), 26u);

    const json doc = json::parse(json_text(json_of(app)));
    EXPECT_EQ(doc["complete"], false);
    EXPECT_TRUE(doc["role"].is_null());
    EXPECT_TRUE(doc["answers"]["role"].is_null());
    EXPECT_EQ(doc["answers"]["general"]["handle"], "Zed\x1b");
    EXPECT_EQ(doc["answers"]["general"]["city"], "Tampere");
    EXPECT_EQ(doc["answers"]["general"]["real_name"], "");

    std::string row;
    append_csv_row(row, app, false);
    const std::size_t role_columns = 13 + 12 + 9 + 22;
    EXPECT_EQ(row, path + ",,\"Zed\x1b\",,Tampere" + std::string(14, ',') + std::string(role_columns, ',') +
                       "\r\n");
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
    const std::string path = dir / "sized.APP";
    EXPECT_TRUE(write_file(path, bytes));
    return path;
}

std::string with_records(const TempDir& dir, const Record& first, const Record& second) {
    const std::string path = dir / "records.APP";
    EXPECT_TRUE(write_file(path, file_bytes(first, &second)));
    return path;
}

std::string sparse(const TempDir& dir, off_t size) {
    const std::string path = dir / "huge.APP";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, size), 0) << std::strerror(errno);
    close(fd);
    return path;
}

const HostileCase HOSTILE[] = {
    // what                        make                                                                          error
    {"empty file",                 [](const TempDir& d) { return sized(d, 0); },                                 "not an application (size 0 bytes)"},
    {"one byte short",             [](const TempDir& d) { return sized(d, 1999); },                              "not an application (size 1999 bytes)"},
    {"one byte over a record",     [](const TempDir& d) { return sized(d, 2001); },                              "not an application (size 2001 bytes)"},
    {"one byte short of two",      [](const TempDir& d) { return sized(d, 3999); },                              "not an application (size 3999 bytes)"},
    {"one byte too long",          [](const TempDir& d) { return sized(d, 4001); },                              "not an application (size 4001 bytes)"},
    {"huge sparse file",           [](const TempDir& d) { return sparse(d, off_t{1} << 32); },                   "not an application (size 4294967296 bytes)"},
    {"first screen not general",   [](const TempDir& d) { return with_records(d, untitled(record_of(IMAGE_GEN)), record_of(IMAGE_MUSIC)); }, "not an application (no general form)"},
    {"role form first",            [](const TempDir& d) { return with_records(d, record_of(IMAGE_MUSIC), record_of(IMAGE_GEN)); }, "not an application (no general form)"},
    {"unknown role title",         [](const TempDir& d) { return with_records(d, record_of(IMAGE_GEN), untitled(record_of(IMAGE_CODE))); }, "not an application (unknown role form)"},
    {"general form twice",         [](const TempDir& d) { return with_records(d, record_of(IMAGE_GEN), record_of(IMAGE_GEN)); }, "not an application (unknown role form)"},
    {"directory",                  [](const TempDir& d) { const std::string p = d / "dir.APP"; mkdir(p.c_str(), 0700); return p; }, "Is a directory"},
    {"FIFO",                       [](const TempDir& d) { const std::string p = d / "fifo.APP"; mkfifo(p.c_str(), 0600); return p; }, "not an application (a FIFO)"},
    {"character device",           [](const TempDir&) { return std::string("/dev/null"); },                     "not an application (a character device)"},
    {"symbolic link loop",         [](const TempDir& d) { symlink("b.APP", (d / "a.APP").c_str()); symlink("a.APP", (d / "b.APP").c_str()); return d / "a.APP"; }, "Too many levels of symbolic links"},
    {"dangling symbolic link",     [](const TempDir& d) { symlink("gone.APP", (d / "link.APP").c_str()); return d / "link.APP"; }, "No such file or directory"},
    {"missing file",               [](const TempDir& d) { return d / "missing.APP"; },                           "No such file or directory"},
    {"path through a file",        [](const TempDir& d) { sized(d, 4000); return d / "sized.APP/x"; },           "Not a directory"},
};

TEST(Hostile, EachIsRefusedWithItsReason) {
    for (const HostileCase& c : HOSTILE) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = c.make(dir);
        Application app;
        app.name = "untouched";
        std::string error;
        EXPECT_FALSE(load_application(path, &app, &error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(app.name, "untouched");
    }
}

TEST(Hostile, ASymbolicLinkToAnApplicationIsRead) {
    TempDir dir;
    const Record gen = record_of(IMAGE_GEN);
    ASSERT_TRUE(write_file(dir / "real.APP", file_bytes(gen, nullptr)));
    ASSERT_EQ(symlink("real.APP", (dir / "link.APP").c_str()), 0);
    Application app;
    std::string error;
    EXPECT_TRUE(load_application(dir / "link.APP", &app, &error)) << error;
}

// Root reads files of mode 000, so as root the load runs in a child that
// has become an ordinary user; the child's exit status carries the result.
TEST(Hostile, UnreadableFileGivesTheSystemsText) {
    TempDir dir;
    const Record gen = record_of(IMAGE_GEN);
    ASSERT_TRUE(write_file(dir / "locked.APP", file_bytes(gen, nullptr)));
    ASSERT_EQ(chmod((dir / "locked.APP").c_str(), 0), 0);
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    enum { REFUSED_AS_EXPECTED = 0, LOADED = 1, OTHER_ERROR = 2, NO_USER = 3 };
    const pid_t pid = fork();
    ASSERT_GE(pid, 0) << std::strerror(errno);
    if (pid == 0) {
        constexpr uid_t NOBODY = 65534;
        if (geteuid() == 0 && (setgid(NOBODY) != 0 || setuid(NOBODY) != 0)) _exit(NO_USER);
        Application app;
        std::string error;
        if (load_application(dir / "locked.APP", &app, &error)) _exit(LOADED);
        _exit(error == "Permission denied" ? REFUSED_AS_EXPECTED : OTHER_ERROR);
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
        return [this](int fd, void* buf, std::size_t n) -> ssize_t {
            ++calls;
            asked += n;
            if (calls == 1 && fail_first != 0) {
                errno = fail_first;
                return -1;
            }
            const ssize_t r = ::read(fd, buf, chunk != 0 && n > chunk ? chunk : n);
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
    std::string error;
    EXPECT_FALSE(load_application(path, &app, &error, reader.fn()));
    EXPECT_EQ(error, "not an application (size 1099511627776 bytes)");
    EXPECT_EQ(reader.got, READ_LIMIT);
    EXPECT_LE(reader.asked, READ_LIMIT);
}

TEST(ReadLimit, ShortReadsAndInterruptionsStillGiveTheWholeFile) {
    TempDir dir;
    Record gen = record_of(IMAGE_GEN);
    place(gen, FORM_GEN.fields[0], "chunky");
    ASSERT_TRUE(write_file(dir / "c.APP", file_bytes(gen, &gen)));
    for (int fail : {0, EINTR}) {
        SCOPED_TRACE(fail);
        CountingReader reader;
        reader.chunk = 7;
        reader.fail_first = fail;
        Application app;
        std::string error;
        // The second record is a general form too: read whole, then refused.
        EXPECT_FALSE(load_application(dir / "c.APP", &app, &error, reader.fn()));
        EXPECT_EQ(error, "not an application (unknown role form)");
        EXPECT_EQ(reader.got, 4000u);
        EXPECT_LE(reader.asked, READ_LIMIT * static_cast<std::size_t>(reader.calls));
    }
}

TEST(ReadLimit, AFailedReadGivesTheSystemsText) {
    TempDir dir;
    ASSERT_TRUE(write_file(dir / "e.APP", file_bytes(record_of(IMAGE_GEN), nullptr)));
    CountingReader reader;
    reader.fail_first = EIO;
    Application app;
    std::string error;
    EXPECT_FALSE(load_application(dir / "e.APP", &app, &error, reader.fn()));
    EXPECT_EQ(error, "Input/output error");
}

// --- every byte value --------------------------------------------------------

// An application of `role` whose answers hold every byte value 0x00-0xFF, in
// order across the gaps of both forms, and whose other cells outside the
// title rows hold every value too.
Application every_byte(int role, std::string name) {
    const Form& form = *role_form(role);
    Application app;
    app.name = std::move(name);
    app.role = &form;
    app.general = record_of(IMAGE_GEN);
    app.second = record_of(form.image);
    for (Record* r : {&app.general, &app.second}) {
        for (std::size_t i = 0; i < r->size(); ++i) {
            if (i / 80 != 1) (*r)[i] = static_cast<std::uint8_t>(i * 7);
        }
    }
    int b = 0;
    for (auto [record, f] : {std::pair{&app.general, &FORM_GEN}, std::pair{&app.second, &form}}) {
        for (const Field& field : f->fields) {
            std::string bytes;
            for (int i = 0; i + 1 < field.limit; ++i) bytes.push_back(static_cast<char>(b++ & 0xFF));
            place(*record, field, bytes);
        }
    }
    EXPECT_GE(b, 256);
    return app;
}

// The answer of `field` as typed: control bytes as control characters, 0x00 as
// a blank, every other byte as its glyph; trailing blanks trimmed.
std::string typed_answer(const Record& record, const Field& field) {
    std::string out;
    for (int i = 0; i + 1 < field.limit; ++i) {
        const std::uint8_t b = record_cell(record, field.col + i, field.row);
        if (b == 0x00) {
            out += ' ';
        } else if (b < 0x20 || b == 0x7F) {
            out += static_cast<char>(b);
        } else {
            append_utf8(out, CP437[b]);
        }
    }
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

TEST(EveryByte, JsonEscapesEveryControlAndReadsBackAsTyped) {
    const Application app = every_byte(ROLE_DIST, "a\x1b\x7f\xc2\x85\xff.APP");
    const std::string text = json_text(json_of(app));
    EXPECT_EQ(utf8_fault(text), "");
    EXPECT_EQ(control_fault(text, "\n", false), "");
    const json doc = json::parse(text);
    EXPECT_EQ(doc["file"], "a\x1b\x7f\xc2\x85\\xff.APP");
    for (const Field& f : FORM_GEN.fields) EXPECT_EQ(doc["answers"]["general"][f.key], typed_answer(app.general, f));
    for (const Field& f : FORM_DIST.fields) EXPECT_EQ(doc["answers"]["role"][f.key], typed_answer(app.second, f));
}

TEST(EveryByte, CsvForATerminalHoldsNoControlCodeButRowEnds) {
    const Application app = every_byte(ROLE_CODE, "b\x1b\xc2\x9b.APP");
    std::string row;
    append_csv_row(row, app, true);
    EXPECT_EQ(utf8_fault(row), "");
    EXPECT_EQ(control_fault(row, "\r\n", false), "");
    EXPECT_EQ(row.find('\r'), row.size() - 2);
    std::string exported;
    append_csv_row(exported, app, false);
    EXPECT_EQ(utf8_fault(exported), "");
    EXPECT_NE(exported.find('\x1b'), std::string::npos) << "exported answers keep what was typed";
}

// --- names, CSV fields, header -----------------------------------------------

TEST(Names, ControlsAndBadBytesAreEscaped) {
    struct Case {
        const char* raw;
        const char* shown;
        const char* utf8;
    };
    const Case cases[] = {
        // raw                shown                      utf8
        {"plain.APP",         "plain.APP",               "plain.APP"},
        {"J\xc3\xa4rvi.APP",  "J\xc3\xa4rvi.APP",        "J\xc3\xa4rvi.APP"},
        {"a\x1b[2Jb",         "a\\x1b[2Jb",              "a\x1b[2Jb"},
        {"bell\x07\x7f",      "bell\\x07\\x7f",          "bell\x07\x7f"},
        {"csi\x9b",           "csi\\x9b",                "csi\\x9b"},
        {"c1\xc2\x9b",        "c1\\xc2\\x9b",            "c1\xc2\x9b"},
        {"cut\xe2\x82",       "cut\\xe2\\x82",           "cut\\xe2\\x82"},
        {"over\xc0\xaf",      "over\\xc0\\xaf",          "over\\xc0\\xaf"},
        {"line\nend",         "line\\x0aend",            "line\nend"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(shown_name(c.raw), c.shown);
        EXPECT_EQ(utf8_name(c.raw), c.utf8);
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        std::string out;
        append_csv_field(out, c.value);
        EXPECT_EQ(out, c.field);
    }
}

TEST(Csv, HeaderNamesTheGeneralKeysThenEveryRolesPrefixedKeys) {
    std::string want = "file,role";
    for (const Field& f : FORM_GEN.fields) want += std::string(",") + f.key;
    for (const Form* form : {&FORM_MUSIC, &FORM_CODE, &FORM_ARTIST, &FORM_DIST}) {
        for (const Field& f : form->fields) want += std::string(",") + form->name + "_" + f.key;
    }
    EXPECT_EQ(csv_header(), want + "\r\n");
    EXPECT_NE(csv_header().find(",handle,real_name,"), std::string::npos);
    EXPECT_NE(csv_header().find(",musician_trackers,"), std::string::npos);
    EXPECT_NE(csv_header().find(",dist_why_3\r\n"), std::string::npos);
}

TEST(Header, NamesFileHandleAndRole) {
    Record gen = record_of(IMAGE_GEN);
    place(gen, FORM_GEN.fields[0], "\x84nd\x1b   ");
    Application app;
    app.name = "x\x1b.APP";
    app.general = gen;
    app.role = &FORM_ARTIST;
    EXPECT_EQ(header_line(app), "x\\x1b.APP: handle \"\u00e4nd\u2190\", role artist");
}

}  // namespace
