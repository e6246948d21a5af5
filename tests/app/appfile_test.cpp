// The application file: its name, its records, and the saves' failures,
// provoked for real in a directory of each test's own.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

#include "app/appfile.h"
#include "screens/images.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- names

struct NameCase {
    const char* name;
    std::string handle;  // code page 437, as typed
    std::string area;    // the file-name area, code page 437
    std::string path;    // UTF-8
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

// Rules: one case per kind of character the name treats apart; `area` is
// what the name rule makes of `handle`.
const NameCase NAMES[] = {
    // name                       handle                  area                   path
    {"SixCharacters",             "Tester",               "Tester.APP",          "Tester.APP"},
    {"TwentyTwoCharacters",       "ABCDEFGHIJKLMNOPQRSTUV", "ABCDEFGH.APP",      "ABCDEFGH.APP"},
    {"Empty",                     "",                     "noname.APP",          "noname.APP"},
    {"WithABlank",                "Mr X",                 "Mr_X.APP",            "Mr_X.APP"},
    {"LeadingBlank",              " x",                   "_x.APP",              "_x.APP"},
    {"SmallLetters",              "lamer",                "lamer.APP",           "lamer.APP"},
    {"NonAsciiLetter",            "J\x84rvi",             "J\x84rvi.APP",        "J\u00E4rvi.APP"},
    {"BlockCharacters",           "\xDB\xB1",             "\xDB\xB1.APP",         "\u2588\u2592.APP"},
    {"ControlCharacter",          "\x07ring",             "\x07ring.APP",        "\u2022ring.APP"},
    {"NoBreakSpace",              "a\xFF" "b",             "a_b.APP",             "a_b.APP"},
    {"Slash",                     "a/b",                  "a_b.APP",             "a_b.APP"},
    {"Backslash",                 "a\\b",                 "a_b.APP",             "a_b.APP"},
    {"Colon",                     "c:x",                  "c_x.APP",             "c_x.APP"},
    {"OnlyASlash",                "/",                    "_.APP",               "_.APP"},
    {"LooksLikeAnOption",         "-0",                   "_0.APP",              "_0.APP"},
    {"DashesLater",               "a-b--",                "a-b--.APP",           "a-b--.APP"},
    {"Dot",                       ".",                    "_.APP",               "_.APP"},
    {"DotDot",                    "..",                   "_..APP",              "_..APP"},
    {"DotDotSlashX",              "../x",                 "_._x.APP",            "_._x.APP"},
    {"SeparatorAfterTheEighth",   "abcdefgh/../../x",     "abcdefgh.APP",        "abcdefgh.APP"},
    {"EightDots",                 "........",             "_........APP",        "_........APP"},
    {"CommandSubstitution",       "$(id)`x`",             "__id__x_.APP",        "__id__x_.APP"},
    {"ShellOperators",            "a;b|c&d",              "a_b_c_d.APP",         "a_b_c_d.APP"},
    {"GlobAndQuotes",             "*?[']\"~",             "_______.APP",         "_______.APP"},
    {"Redirections",              "<x>#!=%",              "_x_____.APP",         "_x_____.APP"},
    {"UnderscoreKept",            "_a_",                  "_a_.APP",             "_a_.APP"},
};

class FileName : public ::testing::TestWithParam<NameCase> {};

TEST_P(FileName, IsFormedFromTheHandleAndNamesARegularFileInTheDirectory) {
    const NameCase& c = GetParam();
    AppFile file;
    std::memset(file.name, 'Z', sizeof file.name);
    form_file_name(file, c.handle.c_str());

    ASSERT_LE(c.area.size(), 12u);
    // Never hidden, never an option, and nothing a shell reads apart.
    EXPECT_NE(c.path[0], '.');
    EXPECT_NE(c.path[0], '-');
    EXPECT_EQ(c.path.find_first_of(" \t\n/\\:$`'\";&|<>*?[]()#!=%~{}^"), std::string::npos);
    EXPECT_EQ(std::string(file.name, strnlen(file.name, sizeof file.name)), c.area);
    for (std::size_t i = c.area.size(); i < sizeof file.name; ++i) EXPECT_EQ(file.name[i], '\0') << i;
    EXPECT_EQ(file_path(file), c.path);

    TempDir dir;
    std::array<std::uint8_t, SCREEN_CELLS> record;
    record.fill('r');
    const Failure failure = first_save(file, dir.fd, record, SavePolicy::REPLACE);
    EXPECT_FALSE(failure) << failure.line();
    EXPECT_EQ(dir.names(), std::vector<std::string>{c.path});
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.at(c.path))));
    EXPECT_EQ(read_file(dir.at(c.path)), std::string(SCREEN_CELLS, 'r'));
}

INSTANTIATE_TEST_SUITE_P(Handles, FileName, ::testing::ValuesIn(NAMES),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- complete runs

// Keys of a run that types `handle` and `first_answer` into the first field of
// each form and leaves every other field empty.
std::vector<int> run_keys(int role, const std::string& handle, const std::string& first_answer = "") {
    return choose(role) + typed(handle) + enters(FORM_GEN.fields.size()) + typed(first_answer) +
           enters(role_form(role)->fields.size());
}

Screen general_with(const std::string& handle) {
    Screen s = screen_of(IMAGE_GEN);
    put_text(s, FORM_GEN.fields[0].col, FORM_GEN.fields[0].row, handle.substr(0, 22), TYPED);
    return s;
}

// The first key the role form asks for, in a run of run_keys with no answer
// in the role form.
std::size_t role_form_key(int role, const std::string& handle) {
    return choose(role).size() + handle.size() + FORM_GEN.fields.size();
}

struct RunCase {
    const char* name;
    std::string handle;
    std::string path;
    std::string closing;  // row 23 of the closing screen, code page 437
};
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

const RunCase RUNS[] = {
    {"SixCharacters", "Tester", "Tester.APP", "Your application was saved as    Tester.APP"},
    {"TwentyTwo", "ABCDEFGHIJKLMNOPQRSTUV", "ABCDEFGH.APP", "Your application was saved as  ABCDEFGH.APP"},
    {"NonAscii", "J\x84rvi", "J\u00E4rvi.APP", "Your application was saved as     J\x84rvi.APP"},
    {"Empty", "", "noname.APP", "Your application was saved as    noname.APP"},
};

class CompleteRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(CompleteRun, SavesBothRecordsAndNamesTheFile) {
    const RunCase& c = GetParam();
    TempDir dir;
    MemoryTerminal term;
    term.queue(run_keys(ROLE_MUSIC, c.handle, "Ableton"));
    // While the role form is filled in, the file holds the general form alone.
    std::string between;
    int mode_between = -1;
    term.at_key(role_form_key(ROLE_MUSIC, c.handle), [&] {
        between = read_file(dir.at(c.path));
        mode_between = file_mode(dir.at(c.path));
    });
    const mode_t old_umask = umask(0277);
    const Failure end = run_on(term, dir.fd);
    umask(old_umask);

    EXPECT_FALSE(end) << end.line();
    const Screen gen = general_with(c.handle);
    Screen music = screen_of(IMAGE_MUSIC);
    put_text(music, 51, 8, "Ableton", TYPED);
    EXPECT_EQ(between, chars_of(gen.data()));
    EXPECT_EQ(mode_between, 0600);

    EXPECT_EQ(dir.names(), std::vector<std::string>{c.path});
    const std::string saved = read_file(dir.at(c.path));
    ASSERT_EQ(saved.size(), 4000u);
    EXPECT_EQ(saved, chars_of(gen.data()) + chars_of(music.data()));
    EXPECT_EQ(saved[574], static_cast<char>(gen[2 * 574]));
    if (!c.handle.empty()) {
        EXPECT_EQ(saved[574], c.handle[0]);
    }
    EXPECT_EQ(saved[2610], 'A');
    EXPECT_EQ(file_mode(dir.at(c.path)), 0600);

    Screen closing = screen_of(IMAGE_END);
    ASSERT_EQ(c.closing.size(), 43u);
    put_text(closing, 1, 23, c.closing, 0x0F);
    EXPECT_TRUE(same_screen(term.video.data(), closing));
    EXPECT_EQ(term.cursor.x, 44);
    EXPECT_EQ(term.cursor.y, 24);
    EXPECT_TRUE(term.cursor.visible);
}

INSTANTIATE_TEST_SUITE_P(Handles, CompleteRun, ::testing::ValuesIn(RUNS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ApplicationFile, ALongerFileFromBeforeIsReplaced) {
    TempDir dir;
    write_file(dir.at("Tester.APP"), std::string(10000, 'x'));
    chmod(dir.at("Tester.APP").c_str(), 0644);
    MemoryTerminal term;
    term.queue(run_keys(ROLE_ARTIST, "Tester"));
    const Failure end = run_on(term, dir.fd);

    EXPECT_FALSE(end) << end.line();
    EXPECT_EQ(read_file(dir.at("Tester.APP")), chars_of(general_with("Tester").data()) + chars_of(IMAGE_ARTIST));
    EXPECT_EQ(file_mode(dir.at("Tester.APP")), 0600);
}

// ---------------------------------------------------------------- failures

// A failed run: the error line, status 1, the form of the failed save still
// on view with the cursor shown, never the closing screen.
void expect_failed(const Failure& end, const MemoryTerminal& term, const std::string& error, const Screen& form) {
    EXPECT_EQ(end.status, 1);
    EXPECT_EQ(end.line(), error);
    EXPECT_TRUE(same_screen(term.video.data(), form));
    EXPECT_TRUE(term.cursor.visible);
}

// The first save fails: the role form is never shown, its keys never asked for.
void expect_first_save_failed(const Failure& end, const MemoryTerminal& term, const std::string& error) {
    expect_failed(end, term, error, general_with("Tester"));
    EXPECT_EQ(term.frames.size(), role_form_key(ROLE_MUSIC, "Tester"));
    EXPECT_EQ(term.keys_left(), FORM_MUSIC.fields.size());
}

struct FirstSaveCase {
    const char* name;
    // Prepares the directory (`dir`) and the world outside it (`outside`).
    std::function<void(TempDir& dir, TempDir& outside)> before;
    std::string error;
    std::function<void(TempDir& dir, TempDir& outside)> after;
};
void PrintTo(const FirstSaveCase& c, std::ostream* os) { *os << c.name; }

const FirstSaveCase FIRST_SAVE_FAILURES[] = {
    {"DirectoryOfThatName",
     [](TempDir& d, TempDir&) { ASSERT_EQ(mkdir(d.at("Tester.APP").c_str(), 0700), 0); },
     "Error:: Tester.APP is not a regular file\n",
     [](TempDir& d, TempDir&) { EXPECT_TRUE(fs::is_empty(d.at("Tester.APP"))); }},
    {"SymbolicLinkToAFile",
     [](TempDir& d, TempDir& o) {
         write_file(o.at("target"), "precious");
         chmod(o.at("target").c_str(), 0644);
         ASSERT_EQ(symlink(o.at("target").c_str(), d.at("Tester.APP").c_str()), 0);
     },
     "Error:: Tester.APP is a symbolic link and is left alone\n",
     [](TempDir& d, TempDir& o) {
         EXPECT_EQ(read_file(o.at("target")), "precious");
         EXPECT_EQ(file_mode(o.at("target")), 0644);
         EXPECT_TRUE(fs::is_symlink(d.at("Tester.APP")));
     }},
    {"DanglingSymbolicLink",
     [](TempDir& d, TempDir& o) { ASSERT_EQ(symlink(o.at("absent").c_str(), d.at("Tester.APP").c_str()), 0); },
     "Error:: Tester.APP is a symbolic link and is left alone\n",
     [](TempDir&, TempDir& o) { EXPECT_TRUE(o.names().empty()); }},
    {"FifoWithoutAReader",
     [](TempDir& d, TempDir&) { ASSERT_EQ(mkfifo(d.at("Tester.APP").c_str(), 0600), 0); },
     "Error:: Tester.APP is not a regular file\n",
     [](TempDir& d, TempDir&) { EXPECT_TRUE(fs::is_fifo(d.at("Tester.APP"))); }},
};

class FirstSaveFailure : public ::testing::TestWithParam<FirstSaveCase> {};

TEST_P(FirstSaveFailure, EndsWithTheErrorLineBeforeTheRoleForm) {
    const FirstSaveCase& c = GetParam();
    TempDir dir;
    TempDir outside;
    c.before(dir, outside);
    MemoryTerminal term;
    term.queue(run_keys(ROLE_MUSIC, "Tester"));
    const Failure end = run_on(term, dir.fd);

    expect_first_save_failed(end, term, c.error);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"Tester.APP"});
    c.after(dir, outside);
}

INSTANTIATE_TEST_SUITE_P(Cases, FirstSaveFailure, ::testing::ValuesIn(FIRST_SAVE_FAILURES),
                         [](const auto& info) { return std::string(info.param.name); });

// A FIFO that has a reader opens at once; it is still refused, and nothing is
// written into it.
TEST(ApplicationFile, AFifoWithAReaderIsRefused) {
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.at("Tester.APP").c_str(), 0600), 0);
    const int reader = open(dir.at("Tester.APP").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    MemoryTerminal term;
    term.queue(run_keys(ROLE_MUSIC, "Tester"));
    const Failure end = run_on(term, dir.fd);

    expect_first_save_failed(end, term, "Error:: Tester.APP is not a regular file\n");
    char byte;
    EXPECT_EQ(read(reader, &byte, 1), 0);  // no writer left, nothing written
    close(reader);
}

// Sets or clears the append-only attribute; false where the file system has none.
bool set_append_only(const std::string& path, bool on) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
    ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return ok;
}

TEST(ApplicationFile, AnAppendOnlyFileFromBeforeIsNotReplaced) {
    TempDir dir;
    write_file(dir.at("Tester.APP"), "old");
    if (!set_append_only(dir.at("Tester.APP"), true)) GTEST_SKIP() << "no append-only attribute here";
    MemoryTerminal term;
    term.queue(run_keys(ROLE_MUSIC, "Tester"));
    const Failure end = run_on(term, dir.fd);
    set_append_only(dir.at("Tester.APP"), false);

    expect_first_save_failed(end, term, "Error:: Tester.APP: Operation not permitted\n");
    EXPECT_EQ(read_file(dir.at("Tester.APP")), "old");
}

// A small file system of its own, mounted on a folder of `dir`, with `old`
// (if not empty) as Tester.APP, full to the last byte.  Unmounted when the
// test ends.
class FullDisk {
public:
    FullDisk(const TempDir& dir, const std::string& old) : path_(dir.at("disk")) {
        mkdir(path_.c_str(), 0700);
        if (mount("none", path_.c_str(), "tmpfs", 0, "size=16k") != 0) {
            why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
        if (!old.empty()) write_file(at("Tester.APP"), old);
        const int fill = open(at("fill").c_str(), O_WRONLY | O_CREAT, 0600);
        while (write(fill, "f", 1) == 1) {
        }
        close(fill);
        fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY);
    }
    ~FullDisk() {
        if (fd >= 0) close(fd);
        if (mounted_) umount2(path_.c_str(), MNT_DETACH);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    std::string why_not() const { return why_; }
    std::string at(const char* name) const { return path_ + "/" + name; }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(path_)) out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    int fd = -1;

private:
    std::string path_;
    std::string why_;
    bool mounted_ = false;
};

// A full disk: the first save's record never reaches the name, so a file
// from an earlier run stays byte for byte as it was, and without one there is
// no file; no temporary file is left either way.
TEST(ApplicationFile, AFullDiskEndsTheRunAndLeavesWhatWasThere) {
    const std::string earlier = std::string(SCREEN_CELLS, 'o') + std::string(SCREEN_CELLS, 'p');
    for (const std::string& old : {earlier, std::string()}) {
        SCOPED_TRACE(old.empty() ? "no file before" : "a file from an earlier run");
        TempDir dir;
        FullDisk disk(dir, old);
        if (!disk.why_not().empty()) GTEST_SKIP() << disk.why_not();
        ASSERT_GE(disk.fd, 0);
        MemoryTerminal term;
        term.queue(run_keys(ROLE_MUSIC, "Tester"));
        const Failure end = run_on(term, disk.fd);

        expect_first_save_failed(end, term, "Error:: Tester.APP: No space left on device\n");
        if (old.empty()) {
            EXPECT_EQ(disk.names(), std::vector<std::string>{"fill"});
        } else {
            EXPECT_EQ(disk.names(), (std::vector<std::string>{"Tester.APP", "fill"}));
            EXPECT_EQ(read_file(disk.at("Tester.APP")), old);
        }
    }
}

// A file-size limit (ulimit -f) that a save would go beyond: the write fails
// and is reported like any other, rather than SIGXFSZ ending the program with
// the terminal still taken over.  A first save that fails leaves no file; an
// append that fails, whether no byte or some of its record got in, leaves the
// general form's record alone.
TEST(ApplicationFile, AFileSizeLimitEndsTheRunWithTheErrorLine) {
    struct Case {
        const char* what;
        rlim_t limit;
        Screen on_view;
        std::string saved;  // the file afterwards
    };
    const std::string general = chars_of(general_with("Tester").data());
    const Case cases[] = {
        // what                                limit  on view                  saved
        {"the first save fails",               1000,  general_with("Tester"),  "<missing>"},
        {"the append fails after 48 bytes",    2048,  screen_of(IMAGE_MUSIC),  general},
        {"the append fails after 1000 bytes",  3000,  screen_of(IMAGE_MUSIC),  general},
        {"the append fails at once",           SCREEN_CELLS,  screen_of(IMAGE_MUSIC),  general},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        MemoryTerminal term;
        term.queue(run_keys(ROLE_MUSIC, "Tester"));
        rlimit before {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
        rlimit small = before;
        small.rlim_cur = c.limit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const Failure end = run_on(term, dir.fd);
        setrlimit(RLIMIT_FSIZE, &before);

        expect_failed(end, term, "Error:: Tester.APP: File too large\n", c.on_view);
        EXPECT_EQ(read_file(dir.at("Tester.APP")), c.saved);
        EXPECT_EQ(dir.names(), c.saved == "<missing>" ? std::vector<std::string>{}
                                                       : std::vector<std::string>{"Tester.APP"});
    }
}

// A file from an earlier run with a second name: the new application goes
// under Tester.APP alone; the other name keeps its content and mode.
TEST(ApplicationFile, AHardLinkOfTheNameIsLeftAsItWas) {
    TempDir dir;
    write_file(dir.at("other"), "precious");
    ASSERT_EQ(chmod(dir.at("other").c_str(), 0644), 0);
    ASSERT_EQ(link(dir.at("other").c_str(), dir.at("Tester.APP").c_str()), 0);
    MemoryTerminal term;
    term.queue(run_keys(ROLE_ARTIST, "Tester"));
    const Failure end = run_on(term, dir.fd);

    EXPECT_FALSE(end) << end.line();
    EXPECT_EQ(read_file(dir.at("other")), "precious");
    EXPECT_EQ(file_mode(dir.at("other")), 0644);
    EXPECT_EQ(read_file(dir.at("Tester.APP")), chars_of(general_with("Tester").data()) + chars_of(IMAGE_ARTIST));
    EXPECT_EQ(file_mode(dir.at("Tester.APP")), 0600);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"Tester.APP", "other"}));
}

struct AppendCase {
    const char* name;
    // What happens to the saved file while the role form is filled in.
    std::function<void(TempDir& dir, TempDir& outside)> meanwhile;
    std::string error;
    std::function<void(TempDir& dir, TempDir& outside)> after;
};
void PrintTo(const AppendCase& c, std::ostream* os) { *os << c.name; }

void remove_saved(TempDir& d) { ASSERT_EQ(unlink(d.at("Tester.APP").c_str()), 0); }

const AppendCase APPEND_FAILURES[] = {
    {"FileRemoved", [](TempDir& d, TempDir&) { remove_saved(d); }, "Error:: Tester.APP was removed while the form was open\n",
     [](TempDir& d, TempDir&) { EXPECT_TRUE(d.names().empty()); }},
    {"ReplacedByADirectory",
     [](TempDir& d, TempDir&) {
         remove_saved(d);
         ASSERT_EQ(mkdir(d.at("Tester.APP").c_str(), 0700), 0);
     },
     "Error:: Tester.APP was replaced while the form was open\n",
     [](TempDir& d, TempDir&) { EXPECT_TRUE(fs::is_empty(d.at("Tester.APP"))); }},
    {"ReplacedByAnotherFile",
     [](TempDir& d, TempDir&) {
         write_file(d.at("other"), std::string(SCREEN_CELLS, 'o'));
         ASSERT_EQ(rename(d.at("other").c_str(), d.at("Tester.APP").c_str()), 0);
     },
     "Error:: Tester.APP was replaced while the form was open\n",
     [](TempDir& d, TempDir&) { EXPECT_EQ(read_file(d.at("Tester.APP")), std::string(SCREEN_CELLS, 'o')); }},
    {"GrownMeanwhile",
     [](TempDir& d, TempDir&) {
         const int fd = open(d.at("Tester.APP").c_str(), O_WRONLY | O_APPEND);
         ASSERT_EQ(write(fd, "+", 1), 1);
         close(fd);
     },
     "Error:: Tester.APP was changed while the form was open\n",
     [](TempDir& d, TempDir&) { EXPECT_EQ(read_file(d.at("Tester.APP")).size(), 2001u); }},
    {"ReplacedByASymbolicLink",
     [](TempDir& d, TempDir& o) {
         write_file(o.at("target"), "precious");
         remove_saved(d);
         ASSERT_EQ(symlink(o.at("target").c_str(), d.at("Tester.APP").c_str()), 0);
     },
     "Error:: Tester.APP was replaced while the form was open\n",
     [](TempDir&, TempDir& o) { EXPECT_EQ(read_file(o.at("target")), "precious"); }},
    {"ReplacedByAFifo",
     [](TempDir& d, TempDir&) {
         remove_saved(d);
         ASSERT_EQ(mkfifo(d.at("Tester.APP").c_str(), 0600), 0);
     },
     "Error:: Tester.APP was replaced while the form was open\n",
     [](TempDir& d, TempDir&) { EXPECT_TRUE(fs::is_fifo(d.at("Tester.APP"))); }},
};

class AppendFailure : public ::testing::TestWithParam<AppendCase> {};

TEST_P(AppendFailure, EndsWithTheErrorLineOnTheRoleForm) {
    const AppendCase& c = GetParam();
    TempDir dir;
    TempDir outside;
    MemoryTerminal term;
    term.queue(run_keys(ROLE_MUSIC, "Tester"));
    term.at_key(role_form_key(ROLE_MUSIC, "Tester"), [&] { c.meanwhile(dir, outside); });
    const Failure end = run_on(term, dir.fd);

    expect_failed(end, term, c.error, screen_of(IMAGE_MUSIC));
    EXPECT_EQ(term.keys_left(), 0u);
    c.after(dir, outside);
}

INSTANTIATE_TEST_SUITE_P(Cases, AppendFailure, ::testing::ValuesIn(APPEND_FAILURES),
                         [](const auto& info) { return std::string(info.param.name); });

// An append-only file takes the record but refuses a change of its mode.
TEST(ApplicationFile, AModeThatCannotBeSetEndsTheRunWithBothRecordsSaved) {
    TempDir dir;
    MemoryTerminal term;
    term.queue(run_keys(ROLE_MUSIC, "Tester"));
    bool flagged = false;
    term.at_key(role_form_key(ROLE_MUSIC, "Tester"), [&] { flagged = set_append_only(dir.at("Tester.APP"), true); });
    const Failure end = run_on(term, dir.fd);
    set_append_only(dir.at("Tester.APP"), false);
    if (!flagged) GTEST_SKIP() << "no append-only attribute here";

    expect_failed(end, term, "Unable to change file mode of Tester.APP: Operation not permitted\n", screen_of(IMAGE_MUSIC));
    EXPECT_EQ(read_file(dir.at("Tester.APP")), chars_of(general_with("Tester").data()) + chars_of(IMAGE_MUSIC));
}

// ---------------------------------------------------------------- the write seam

enum class Save { FIRST, APPEND };
// What Tester.APP holds after the save: the earlier run's file, the general
// form's record alone, or both records.
enum class Holds { EARLIER, GENERAL, BOTH };

struct SeamCase {
    const char* name;
    Save save;
    const char* call;  // the call that fails
    int nth;           // on its nth use within the save
    bool partly;       // write: half the bytes go in, the next use fails
    int err;
    const char* line;  // the error line; "" when the save succeeds
    Holds holds;
};
void PrintTo(const SeamCase& c, std::ostream* os) { *os << c.name; }

// Rules: every call of the seam in each save, at each of its uses there; the
// first save writes over a file from an earlier run, so that what a failure
// leaves of it shows.  A call the save does not use changes nothing.
const SeamCase SEAM_CASES[] = {
    // name                       save          call      nth partly err     line                                                   holds
    {"FirstWrite",                Save::FIRST,  "write",  1,  false, ENOSPC, "Error:: Tester.APP: No space left on device\n",                  Holds::EARLIER},
    {"FirstWriteHalfway",         Save::FIRST,  "write",  1,  true,  EIO,    "Error:: Tester.APP: Input/output error\n",                       Holds::EARLIER},
    {"FirstMode",                 Save::FIRST,  "fchmod", 1,  false, EPERM,  "Unable to change file mode of Tester.APP: Operation not permitted\n", Holds::EARLIER},
    {"FirstFileSync",             Save::FIRST,  "fsync",  1,  false, EIO,    "Error:: Tester.APP: Input/output error\n",                       Holds::EARLIER},
    {"FirstRename",               Save::FIRST,  "rename", 1,  false, EACCES, "Error:: Tester.APP: Permission denied\n",                        Holds::EARLIER},
    {"FirstDirectorySync",        Save::FIRST,  "fsync",  2,  false, EIO,    "Error:: Tester.APP: Input/output error\n",                       Holds::GENERAL},
    {"FirstDirectorySyncInvalid", Save::FIRST,  "fsync",  2,  false, EINVAL, "",                                                    Holds::GENERAL},
    {"FirstClose",                Save::FIRST,  "close",  1,  false, EIO,    "",                                                    Holds::GENERAL},
    {"AppendWrite",               Save::APPEND, "write",  1,  false, ENOSPC, "Error:: Tester.APP: No space left on device\n",                  Holds::GENERAL},
    {"AppendWriteHalfway",        Save::APPEND, "write",  1,  true,  EFBIG,  "Error:: Tester.APP: File too large\n",                           Holds::GENERAL},
    {"AppendSync",                Save::APPEND, "fsync",  1,  false, EIO,    "Error:: Tester.APP: Input/output error\n",                       Holds::GENERAL},
    {"AppendMode",                Save::APPEND, "fchmod", 1,  false, EPERM,  "Unable to change file mode of Tester.APP: Operation not permitted\n", Holds::BOTH},
    {"AppendClose",               Save::APPEND, "close",  1,  false, EIO,    "Error:: Tester.APP: Input/output error\n",                       Holds::BOTH},
    {"AppendRename",              Save::APPEND, "rename", 1,  false, EACCES, "",                                                    Holds::BOTH},
};

// The system's calls, with the case's call failing (and counting its uses in
// `uses`).
SaveCalls failing(const SeamCase& c, int& uses) {
    SaveCalls calls = system_calls();
    const auto fails = [&c, &uses](const char* call) {
        if (std::strcmp(c.call, call) != 0) return false;
        ++uses;
        return uses == c.nth + (c.partly ? 1 : 0);
    };
    const auto fail = [&c]() {
        errno = c.err;
        return -1;
    };
    calls.write = [&c, &uses, fails, fail](int fd, const void* data, std::size_t n) -> ssize_t {
        if (fails("write")) return fail();
        if (c.partly && std::strcmp(c.call, "write") == 0 && uses == c.nth) return ::write(fd, data, n / 2);
        return ::write(fd, data, n);
    };
    calls.fsync = [fails, fail](int fd) { return fails("fsync") ? fail() : ::fsync(fd); };
    calls.fchmod = [fails, fail](int fd, mode_t mode) { return fails("fchmod") ? fail() : ::fchmod(fd, mode); };
    calls.rename = [fails, fail, real = calls.rename](int a, const char* b, int c2, const char* d, unsigned f) {
        return fails("rename") ? fail() : real(a, b, c2, d, f);
    };
    calls.close = [fails, fail](int fd) {
        if (!fails("close")) return ::close(fd);
        ::close(fd);
        return fail();
    };
    return calls;
}

class WriteSeam : public ::testing::TestWithParam<SeamCase> {};

TEST_P(WriteSeam, AFailingCallIsReportedAndLeavesTheFileWhole) {
    const SeamCase& c = GetParam();
    TempDir dir;
    const std::string earlier = "an earlier run's application";
    write_file(dir.at("Tester.APP"), earlier);
    std::array<std::uint8_t, SCREEN_CELLS> general;
    std::array<std::uint8_t, SCREEN_CELLS> role;
    general.fill('g');
    role.fill('r');
    const std::string expected[] = {earlier, std::string(SCREEN_CELLS, 'g'),
                                    std::string(SCREEN_CELLS, 'g') + std::string(SCREEN_CELLS, 'r')};

    int uses = 0;
    const SaveCalls calls = failing(c, uses);
    AppFile file;
    form_file_name(file, "Tester");
    Failure failure;
    if (c.save == Save::FIRST) {
        failure = first_save(file, dir.fd, general, SavePolicy::REPLACE, calls);
    } else {
        const Failure first = first_save(file, dir.fd, general, SavePolicy::REPLACE);
        ASSERT_FALSE(first) << first.line();
        failure = append_record(file, dir.fd, role, calls);
    }

    EXPECT_EQ(failure ? failure.line() : "", c.line);
    if (failure) {
        EXPECT_EQ(failure.status, 1);
    }
    EXPECT_GE(uses, c.line[0] != '\0' ? c.nth : 0);
    EXPECT_EQ(read_file(dir.at("Tester.APP")), expected[static_cast<int>(c.holds)]);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"Tester.APP"});
}

INSTANTIATE_TEST_SUITE_P(Cases, WriteSeam, ::testing::ValuesIn(SEAM_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
