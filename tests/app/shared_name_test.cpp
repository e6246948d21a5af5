// Runs that form the same file name: two scripted step by step in threads of
// their own, and a crowd of processes at once.  Each run that says it saved
// finds its own two records in the file its closing line names, and no file
// in use is ever written by another run.
#include <poll.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <regex>
#include <semaphore>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/appfile.h"
#include "screens/images.h"
#include "support.h"

namespace {

using namespace std::chrono_literals;

// One applicant: the handle, a name in the general form's second field and an
// answer in the musician form's first field, every other field left empty.
struct Applicant {
    std::string handle;
    std::string name;
    std::string answer;
};

std::vector<int> keys_of(const Applicant& a) {
    return choose(ROLE_MUSIC) + typed(a.handle) + enters(1) + typed(a.name) + enters(FORM_GEN.fields.size() - 1) +
           typed(a.answer) + enters(FORM_MUSIC.fields.size());
}

// The key before which the role form is on view: the first save is done.
std::size_t first_role_key(const Applicant& a) {
    return choose(ROLE_MUSIC).size() + a.handle.size() + a.name.size() + FORM_GEN.fields.size();
}

// The two records of the applicant's run.
std::string records_of(const Applicant& a) {
    Screen gen = screen_of(IMAGE_GEN);
    put_text(gen, FORM_GEN.fields[0].col, FORM_GEN.fields[0].row, a.handle.substr(0, 22), TYPED);
    put_text(gen, FORM_GEN.fields[1].col, FORM_GEN.fields[1].row, a.name, TYPED);
    Screen music = screen_of(IMAGE_MUSIC);
    put_text(music, FORM_MUSIC.fields[0].col, FORM_MUSIC.fields[0].row, a.answer, TYPED);
    return chars_of(gen.data()) + chars_of(music.data());
}

// The closing screen naming `name`.
Screen closing_naming(const std::string& name) {
    char line[64];
    std::snprintf(line, sizeof line, "Your application was saved as %13s", name.c_str());
    Screen s = screen_of(IMAGE_END);
    put_text(s, 1, 23, line, 0x0F);
    return s;
}

// A terminal that stops before given keys until the test lets it go on.
class PacedTerminal : public MemoryTerminal {
public:
    explicit PacedTerminal(std::set<std::size_t> stops) : stops_(std::move(stops)) {}

    int key() override {
        if (stops_.count(frames.size()) != 0) {
            stopped.release();
            go.acquire();
        }
        return MemoryTerminal::key();
    }

    std::counting_semaphore<16> stopped{0};
    std::counting_semaphore<16> go{0};

private:
    std::set<std::size_t> stops_;
};

// A run in a thread of its own, stopping where the role form comes on view
// (after its first save) and before the last key (its append).
class SteppedRun {
public:
    SteppedRun(const Applicant& a, int dirfd, SavePolicy policy)
        : term_({first_role_key(a), keys_of(a).size() - 1}) {
        term_.queue(keys_of(a));
        thread_ = std::thread([this, dirfd, policy] {
            try {
                RunSettings settings;
                settings.policy = policy;
                end_ = run_on(term_, dirfd, settings);
            } catch (const TerminalClosed&) {
                end_ = Failure("terminal", "the keys ran out");
            }
        });
    }
    ~SteppedRun() { finish(); }
    SteppedRun(const SteppedRun&) = delete;
    SteppedRun& operator=(const SteppedRun&) = delete;

    // Waits until the run stops at its next stop; false if it did not within
    // the time limit.
    bool reaches_stop() { return term_.stopped.try_acquire_for(10s); }
    void go_on() { term_.go.release(); }
    // Lets the run finish and gives its end.
    Failure finish() {
        if (thread_.joinable()) {
            term_.go.release(4);
            thread_.join();
        }
        return end_;
    }
    const Screen& last_screen() const { return term_.video; }

private:
    PacedTerminal term_;
    Failure end_;
    std::thread thread_;
};

struct InterleavingCase {
    const char* name;
    SavePolicy policy;
    std::vector<std::string> earlier;  // files of finished runs, there before
    Applicant a;
    Applicant b;
    std::string a_file;  // the names the two runs save under
    std::string b_file;
};
void PrintTo(const InterleavingCase& c, std::ostream* os) { *os << c.name; }

const Applicant TWIN_A{"twin", "Anna A", "A's answer"};
const Applicant TWIN_B{"twin", "Bert B", "B's answer"};

// Rules: A's first save, then B's, then A's append, then B's; an earlier
// file is one that no run holds.
const InterleavingCase INTERLEAVINGS[] = {
    {"SameHandle", SavePolicy::REPLACE, {}, TWIN_A, TWIN_B, "twin.APP", "twin-2.APP"},
    {"SameFirstEightCharacters", SavePolicy::REPLACE, {},
     {"twinsies1", "Anna A", "A's answer"}, {"twinsies2", "Bert B", "B's answer"}, "twinsies.APP", "twinsies-2.APP"},
    {"EarlierFilesReplaced", SavePolicy::REPLACE, {"twin.APP", "twin-2.APP"}, TWIN_A, TWIN_B, "twin.APP", "twin-2.APP"},
    {"EarlierFilesKept", SavePolicy::KEEP, {"twin.APP", "twin-2.APP"}, TWIN_A, TWIN_B, "twin-3.APP", "twin-4.APP"},
};

class Interleaving : public ::testing::TestWithParam<InterleavingCase> {};

TEST_P(Interleaving, EachRunSavesItsOwnRecordsAndNamesItsFile) {
    const InterleavingCase& c = GetParam();
    TempDir dir;
    const std::string earlier_content(2 * SCREEN_CELLS, 'e');
    for (const std::string& name : c.earlier) write_file(dir.at(name), earlier_content);

    SteppedRun a(c.a, dir.fd, c.policy);
    ASSERT_TRUE(a.reaches_stop()) << "A's role form";
    SteppedRun b(c.b, dir.fd, c.policy);
    ASSERT_TRUE(b.reaches_stop()) << "B's role form";
    // Both first saves done: each file holds its own general form alone.
    EXPECT_EQ(read_file(dir.at(c.a_file)), records_of(c.a).substr(0, SCREEN_CELLS));
    EXPECT_EQ(read_file(dir.at(c.b_file)), records_of(c.b).substr(0, SCREEN_CELLS));
    a.go_on();
    ASSERT_TRUE(a.reaches_stop()) << "A's last key";
    b.go_on();
    ASSERT_TRUE(b.reaches_stop()) << "B's last key";
    const Failure a_end = a.finish();
    const Failure b_end = b.finish();

    EXPECT_FALSE(a_end) << a_end.line();
    EXPECT_FALSE(b_end) << b_end.line();
    EXPECT_TRUE(same_screen(a.last_screen().data(), closing_naming(c.a_file)));
    EXPECT_TRUE(same_screen(b.last_screen().data(), closing_naming(c.b_file)));
    EXPECT_EQ(read_file(dir.at(c.a_file)), records_of(c.a));
    EXPECT_EQ(read_file(dir.at(c.b_file)), records_of(c.b));
    std::set<std::string> names(c.earlier.begin(), c.earlier.end());
    names.insert(c.a_file);
    names.insert(c.b_file);
    EXPECT_EQ(dir.names(), std::vector<std::string>(names.begin(), names.end()));
    for (const std::string& name : c.earlier) {
        if (name != c.a_file && name != c.b_file) {
            EXPECT_EQ(read_file(dir.at(name)), earlier_content) << name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Interleaving, ::testing::ValuesIn(INTERLEAVINGS),
                         [](const auto& info) { return std::string(info.param.name); });

// A run whose first save is done, held there: a later run of the same handle
// passes its file by even when the later one runs to its end first.
TEST(SharedName, AFileInUseIsPassedByEvenByARunThatFinishesFirst) {
    TempDir dir;
    SteppedRun a(TWIN_A, dir.fd, SavePolicy::REPLACE);
    ASSERT_TRUE(a.reaches_stop());
    MemoryTerminal b;
    b.queue(keys_of(TWIN_B));
    const Failure b_end = run_on(b, dir.fd);
    EXPECT_FALSE(b_end) << b_end.line();
    EXPECT_TRUE(same_screen(b.video.data(), closing_naming("twin-2.APP")));
    const Failure a_end = a.finish();

    EXPECT_FALSE(a_end) << a_end.line();
    EXPECT_EQ(read_file(dir.at("twin.APP")), records_of(TWIN_A));
    EXPECT_EQ(read_file(dir.at("twin-2.APP")), records_of(TWIN_B));
    // Both runs have ended: the next run of the handle replaces twin.APP.
    MemoryTerminal c;
    const Applicant third{"twin", "Carl C", "C's answer"};
    c.queue(keys_of(third));
    const Failure c_end = run_on(c, dir.fd);
    EXPECT_FALSE(c_end) << c_end.line();
    EXPECT_EQ(read_file(dir.at("twin.APP")), records_of(third));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"twin-2.APP", "twin.APP"}));
}

// ---------------------------------------------------------------- a crowd

constexpr int CROWD = 20;

// Reads from `fd` up to a line end, `count` bytes or the end of the pipe,
// within the time limit.
std::string read_within(int fd, std::size_t count, std::chrono::milliseconds limit) {
    std::string got;
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (got.size() < count && std::chrono::steady_clock::now() < give_up) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char c;
        if (read(fd, &c, 1) != 1 || c == '\n') break;
        got += c;
    }
    return got;
}

// One member of the crowd, in a child process: waits at `start` until the
// test closes it, runs, stops where its role form comes on view to say so on
// `saved` and waits for `append` to close, and then writes its end on `report`
// ("saved as NAME", or the error line) and ends.
[[noreturn]] void crowd_member(const Applicant& a, int dirfd, int start, int saved, int append, int report) {
    char byte;
    while (read(start, &byte, 1) == 1) {
    }
    MemoryTerminal term;
    term.queue(keys_of(a));
    term.at_key(first_role_key(a), [&] {
        if (write(saved, "s", 1) != 1) _exit(3);
        while (read(append, &byte, 1) == 1) {
        }
    });
    const Failure end = run_on(term, dirfd);
    // The name as the closing line shows it, in its 13 columns.
    std::string out = end ? end.line() : "saved as " + term.row(23).substr(30, 13) + "\n";
    if (write(report, out.data(), out.size()) != static_cast<ssize_t>(out.size())) _exit(4);
    _exit(0);
}

// Twenty runs of one handle, started at once; they all hold their files at
// the same time before any appends.
TEST(SharedName, ACrowdOfRunsOfOneHandleEachSavesUnderANameOfItsOwn) {
    TempDir dir;
    int start[2], saved[2], append[2];
    ASSERT_EQ(pipe(start), 0);
    ASSERT_EQ(pipe(saved), 0);
    ASSERT_EQ(pipe(append), 0);
    std::vector<Applicant> crowd;
    std::vector<pid_t> pids;
    std::vector<int> reports;
    for (int i = 0; i < CROWD; ++i) {
        crowd.push_back({"crowd", "member " + std::to_string(i), "answer " + std::to_string(i)});
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(start[1]);
            close(append[1]);
            crowd_member(crowd.back(), dir.fd, start[0], saved[1], append[0], report[1]);
        }
        close(report[1]);
        pids.push_back(pid);
        reports.push_back(report[0]);
    }
    close(start[0]);
    close(saved[1]);
    close(append[0]);

    close(start[1]);  // all at once
    // Every run holds its file before any appends.
    EXPECT_EQ(read_within(saved[0], CROWD, 10s).size(), static_cast<std::size_t>(CROWD));
    close(append[1]);

    std::vector<std::string> ends;
    for (int fd : reports) {
        ends.push_back(read_within(fd, 200, 10s));
        close(fd);
    }
    close(saved[0]);
    for (pid_t pid : pids) {
        int status = 0;
        const auto give_up = std::chrono::steady_clock::now() + 10s;
        while (waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(1ms);
        }
        if (kill(pid, 0) == 0 && waitpid(pid, &status, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "a run did not end";
        }
    }

    std::set<std::string> expected_names;
    for (int i = 1; i <= CROWD; ++i) expected_names.insert(i == 1 ? "crowd.APP" : "crowd-" + std::to_string(i) + ".APP");
    std::set<std::string> named;
    for (int i = 0; i < CROWD; ++i) {
        SCOPED_TRACE(crowd[static_cast<std::size_t>(i)].name);
        const std::string& end = ends[static_cast<std::size_t>(i)];
        ASSERT_EQ(end.rfind("saved as ", 0), 0u) << end;
        std::string name = end.substr(9);
        name.erase(0, name.find_first_not_of(' '));
        name.erase(name.find_last_not_of(' ') + 1);
        EXPECT_EQ(read_file(dir.at(name)), records_of(crowd[static_cast<std::size_t>(i)])) << name;
        named.insert(name);
    }
    EXPECT_EQ(named, expected_names);
    EXPECT_EQ(dir.names(), std::vector<std::string>(expected_names.begin(), expected_names.end()));
}

// A run in another process holds its file until that process ends, however
// it ends: while it lives a later run passes its file by, once it is killed
// the file counts as from an earlier run and is replaced.
TEST(SharedName, TheFileOfARunThatDiedIsReplaced) {
    TempDir dir;
    int saved[2];
    ASSERT_EQ(pipe(saved), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(saved[0]);
        AppFile file;
        form_file_name(file, "twin");
        std::array<std::uint8_t, SCREEN_CELLS> record;
        record.fill('d');
        if (first_save(file, dir.fd, record, SavePolicy::REPLACE)) _exit(1);
        if (write(saved[1], "s", 1) != 1) _exit(2);
        for (;;) pause();  // until killed, the file held
    }
    close(saved[1]);
    EXPECT_EQ(read_within(saved[0], 1, 10s), "s");
    close(saved[0]);

    MemoryTerminal while_alive;
    while_alive.queue(keys_of(TWIN_A));
    const Failure a_end = run_on(while_alive, dir.fd);
    EXPECT_FALSE(a_end) << a_end.line();
    EXPECT_TRUE(same_screen(while_alive.video.data(), closing_naming("twin-2.APP")));
    EXPECT_EQ(read_file(dir.at("twin.APP")), std::string(SCREEN_CELLS, 'd'));

    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    MemoryTerminal after_death;
    after_death.queue(keys_of(TWIN_B));
    const Failure b_end = run_on(after_death, dir.fd);
    EXPECT_FALSE(b_end) << b_end.line();
    EXPECT_TRUE(same_screen(after_death.video.data(), closing_naming("twin.APP")));
    EXPECT_EQ(read_file(dir.at("twin.APP")), records_of(TWIN_B));
    EXPECT_EQ(read_file(dir.at("twin-2.APP")), records_of(TWIN_A));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"twin-2.APP", "twin.APP"}));
}

// Under the keep policy every numbered name may be taken: the application is
// still saved, under a name of the time and random characters, and the
// closing line names it.  Under either policy an error line names the file
// inside the directory the run was told.
TEST(SharedName, WhenEveryNumberedNameIsTakenTheApplicationStillGetsOne) {
    TempDir dir;
    write_file(dir.at("full.APP"), "kept");
    for (int i = 2; i <= MAX_COPY; ++i) write_file(dir.at("full-" + std::to_string(i) + ".APP"), "kept");
    const Applicant full{"full", "N", "a"};
    MemoryTerminal term;
    term.queue(keys_of(full));
    RunSettings settings;
    settings.policy = SavePolicy::KEEP;
    const Failure end = run_on(term, dir.fd, settings);
    ASSERT_FALSE(end) << end.line();

    std::vector<std::string> fresh;
    for (const std::string& name : dir.names()) {
        if (read_file(dir.at(name)) != "kept") fresh.push_back(name);
    }
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_TRUE(std::regex_match(fresh[0], std::regex("full-20[0-9]{6}-[0-9]{6}-[a-z0-9]{6}\\.APP"))) << fresh[0];
    EXPECT_EQ(read_file(dir.at(fresh[0])), records_of(full));
    EXPECT_EQ(dir.names().size(), static_cast<std::size_t>(MAX_COPY) + 1);
    char line[80];
    std::snprintf(line, sizeof line, "Your application was saved as %s", fresh[0].c_str());
    EXPECT_EQ(term.row(23).substr(0, std::strlen(line)), line);
}

TEST(SharedName, AnErrorLineNamesTheFileInItsDirectory) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.at("twin.APP").c_str(), 0700), 0);
    MemoryTerminal term;
    term.queue(keys_of(TWIN_A));
    RunSettings settings;
    settings.where = "/srv/inbox";
    const Failure end = run_on(term, dir.fd, settings);
    EXPECT_EQ(end.line(), "Error:: /srv/inbox/twin.APP is not a regular file\n");
}

}  // namespace
