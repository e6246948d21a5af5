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

const NameCase NAMES[] = {
    {"SixCharacters", "Tester", "Tester.APP", "Tester.APP"},
    {"TwentyTwoCharacters", "ABCDEFGHIJKLMNOPQRSTUV", "ABCDEFGH.APP", "ABCDEFGH.APP"},
    {"Empty", "", ".APP", ".APP"},
    {"WithABlank", "Mr X", "Mr X.APP", "Mr X.APP"},
    {"SmallLetters", "lamer", "lamer.APP", "lamer.APP"},
    {"NonAsciiLetter", "J\x84rvi", "J\x84rvi.APP", "J\u00E4rvi.APP"},
    {"BlockCharacters", "\xDB\xB1", "\xDB\xB1.APP", "\u2588\u2592.APP"},
    {"ControlCharacter", "\x07ring", "\x07ring.APP", "\u2022ring.APP"},
    {"Slash", "a/b", "a_b.APP", "a_b.APP"},
    {"Backslash", "a\\b", "a_b.APP", "a_b.APP"},
    {"Colon", "c:x", "c_x.APP", "c_x.APP"},
    {"OnlyASlash", "/", "_.APP", "_.APP"},
    {"DotDot", "..", "...APP", "...APP"},
    {"DotDotSlashX", "../x", ".._x.APP", ".._x.APP"},
    {"SeparatorAfterTheEighth", "abcdefgh/../../x", "abcdefgh.APP", "abcdefgh.APP"},
    {"EightDots", "........", ".........APP", ".........APP"},
};

class FileName : public ::testing::TestWithParam<NameCase> {};

TEST_P(FileName, IsFormedFromTheHandleAndNamesARegularFileInTheDirectory) {
    const NameCase& c = GetParam();
    AppFile file;
    std::memset(file.name, 'Z', sizeof file.name);
    form_file_name(file, c.handle.c_str());

    ASSERT_LE(c.area.size(), 12u);
    EXPECT_EQ(std::string(file.name, strnlen(file.name, sizeof file.name)), c.area);
    for (std::size_t i = c.area.size(); i < sizeof file.name; ++i) EXPECT_EQ(file.name[i], '\0') << i;
    EXPECT_EQ(file_path(file), c.path);

    TempDir dir;
    const std::string record(SCREEN_CELLS, 'r');
    EXPECT_EQ(first_save(file, dir.fd, reinterpret_cast<const std::uint8_t*>(record.data())), "");
    EXPECT_EQ(dir.names(), std::vector<std::string>{c.path});
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.at(c.path))));
    EXPECT_EQ(read_file(dir.at(c.path)), record);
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
    {"Empty", "", ".APP", "Your application was saved as          .APP"},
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
    const RunEnd end = run_on(term, dir.fd);
    umask(old_umask);

    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(end.error, "");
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
    const RunEnd end = run_on(term, dir.fd);

    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(end.error, "");
    EXPECT_EQ(read_file(dir.at("Tester.APP")), chars_of(general_with("Tester").data()) + chars_of(IMAGE_ARTIST));
    EXPECT_EQ(file_mode(dir.at("Tester.APP")), 0600);
}

// ---------------------------------------------------------------- failures

// A failed run: the error line, status 1, the form of the failed save still
// on view with the cursor shown, never the closing screen.
void expect_failed(const RunEnd& end, const MemoryTerminal& term, const std::string& error, const Screen& form) {
    EXPECT_EQ(end.status, 1);
    EXPECT_EQ(end.error, error);
    EXPECT_TRUE(same_screen(term.video.data(), form));
    EXPECT_TRUE(term.cursor.visible);
}

// The first save fails: the role form is never shown, its keys never asked for.
void expect_first_save_failed(const RunEnd& end, const MemoryTerminal& term, const std::string& error) {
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
     "Error:: Is a directory\n",
     [](TempDir& d, TempDir&) { EXPECT_TRUE(fs::is_empty(d.at("Tester.APP"))); }},
    {"SymbolicLinkToAFile",
     [](TempDir& d, TempDir& o) {
         write_file(o.at("target"), "precious");
         chmod(o.at("target").c_str(), 0644);
         ASSERT_EQ(symlink(o.at("target").c_str(), d.at("Tester.APP").c_str()), 0);
     },
     "Error:: Too many levels of symbolic links\n",
     [](TempDir& d, TempDir& o) {
         EXPECT_EQ(read_file(o.at("target")), "precious");
         EXPECT_EQ(file_mode(o.at("target")), 0644);
         EXPECT_TRUE(fs::is_symlink(d.at("Tester.APP")));
     }},
    {"DanglingSymbolicLink",
     [](TempDir& d, TempDir& o) { ASSERT_EQ(symlink(o.at("absent").c_str(), d.at("Tester.APP").c_str()), 0); },
     "Error:: Too many levels of symbolic links\n",
     [](TempDir&, TempDir& o) { EXPECT_TRUE(o.names().empty()); }},
    {"FifoWithoutAReader",
     [](TempDir& d, TempDir&) { ASSERT_EQ(mkfifo(d.at("Tester.APP").c_str(), 0600), 0); },
     "Error:: No such device or address\n",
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
    const RunEnd end = run_on(term, dir.fd);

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
    const RunEnd end = run_on(term, dir.fd);

    expect_first_save_failed(end, term, "Error:: Permission denied\n");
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
    const RunEnd end = run_on(term, dir.fd);
    set_append_only(dir.at("Tester.APP"), false);

    expect_first_save_failed(end, term, "Error:: Operation not permitted\n");
    EXPECT_EQ(read_file(dir.at("Tester.APP")), "old");
}

// A small file system of its own, mounted on a folder of `dir`, full to the
// last byte.  Unmounted when the test ends.
class FullDisk {
public:
    explicit FullDisk(const TempDir& dir) : path_(dir.at("disk")) {
        mkdir(path_.c_str(), 0700);
        if (mount("none", path_.c_str(), "tmpfs", 0, "size=4k") != 0) {
            why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
        const int fill = open((path_ + "/fill").c_str(), O_WRONLY | O_CREAT, 0600);
        const std::string block(4096, 'f');
        while (write(fill, block.data(), 1) == 1) {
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
    int fd = -1;

private:
    std::string path_;
    std::string why_;
    bool mounted_ = false;
};

TEST(ApplicationFile, AFullDiskEndsTheRun) {
    TempDir dir;
    FullDisk disk(dir);
    if (!disk.why_not().empty()) GTEST_SKIP() << disk.why_not();
    ASSERT_GE(disk.fd, 0);
    MemoryTerminal term;
    term.queue(run_keys(ROLE_MUSIC, "Tester"));
    const RunEnd end = run_on(term, disk.fd);

    expect_first_save_failed(end, term, "Error:: No space left on device\n");
    EXPECT_NE(read_file(disk.at("Tester.APP")).size(), 2000u);
}

// A file-size limit (ulimit -f) that a save would go beyond: the write fails
// and is reported like any other, rather than SIGXFSZ ending the program with
// the terminal still taken over.
TEST(ApplicationFile, AFileSizeLimitEndsTheRunWithTheErrorLine) {
    struct Case {
        const char* what;
        rlim_t limit;
        Screen on_view;
        std::size_t saved;  // bytes in the file afterwards
    };
    const Case cases[] = {
        // what                    limit  on view                    saved
        {"the first save fails",  1000,  general_with("Tester"),    1000},
        {"the append fails",      3000,  screen_of(IMAGE_MUSIC),    3000},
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
        const RunEnd end = run_on(term, dir.fd);
        setrlimit(RLIMIT_FSIZE, &before);

        expect_failed(end, term, "Error:: File too large\n", c.on_view);
        EXPECT_EQ(read_file(dir.at("Tester.APP")).size(), c.saved);
    }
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
    {"FileRemoved", [](TempDir& d, TempDir&) { remove_saved(d); }, "Error:: No such file or directory\n",
     [](TempDir& d, TempDir&) { EXPECT_TRUE(d.names().empty()); }},
    {"ReplacedByADirectory",
     [](TempDir& d, TempDir&) {
         remove_saved(d);
         ASSERT_EQ(mkdir(d.at("Tester.APP").c_str(), 0700), 0);
     },
     "Error:: Is a directory\n", [](TempDir& d, TempDir&) { EXPECT_TRUE(fs::is_empty(d.at("Tester.APP"))); }},
    {"ReplacedByAnotherFile",
     [](TempDir& d, TempDir&) {
         write_file(d.at("other"), std::string(2000, 'o'));
         ASSERT_EQ(rename(d.at("other").c_str(), d.at("Tester.APP").c_str()), 0);
     },
     "Error:: No such file or directory\n",
     [](TempDir& d, TempDir&) { EXPECT_EQ(read_file(d.at("Tester.APP")), std::string(2000, 'o')); }},
    {"GrownMeanwhile",
     [](TempDir& d, TempDir&) {
         const int fd = open(d.at("Tester.APP").c_str(), O_WRONLY | O_APPEND);
         ASSERT_EQ(write(fd, "+", 1), 1);
         close(fd);
     },
     "Error:: Stale file handle\n",
     [](TempDir& d, TempDir&) { EXPECT_EQ(read_file(d.at("Tester.APP")).size(), 2001u); }},
    {"ReplacedByASymbolicLink",
     [](TempDir& d, TempDir& o) {
         write_file(o.at("target"), "precious");
         remove_saved(d);
         ASSERT_EQ(symlink(o.at("target").c_str(), d.at("Tester.APP").c_str()), 0);
     },
     "Error:: Too many levels of symbolic links\n",
     [](TempDir&, TempDir& o) { EXPECT_EQ(read_file(o.at("target")), "precious"); }},
    {"ReplacedByAFifo",
     [](TempDir& d, TempDir&) {
         remove_saved(d);
         ASSERT_EQ(mkfifo(d.at("Tester.APP").c_str(), 0600), 0);
     },
     "Error:: No such device or address\n",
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
    const RunEnd end = run_on(term, dir.fd);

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
    const RunEnd end = run_on(term, dir.fd);
    set_append_only(dir.at("Tester.APP"), false);
    if (!flagged) GTEST_SKIP() << "no append-only attribute here";

    expect_failed(end, term, "Unable to change file mode: Operation not permitted\n", screen_of(IMAGE_MUSIC));
    EXPECT_EQ(read_file(dir.at("Tester.APP")), chars_of(general_with("Tester").data()) + chars_of(IMAGE_MUSIC));
}

}  // namespace
