// The notify command: what it is given, what it is never given, and that it
// runs apart from the form.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/notify.h"
#include "console/console.h"
#include "support.h"

namespace {

bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Polls for `path` to hold a line end at its end (the command writes it
// last), for at most ten seconds.
std::string wait_file(const std::string& path) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        const std::string s = read_file(path);
        if (s != "<missing>" && !s.empty() && s.back() == '\n') return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return read_file(path);
}

// Reads what arrives on `fd` up to its end, for at most ten seconds.
std::string read_until_end(int fd) {
    std::string out;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[256];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// The command prints each variable between brackets, one a line, then
// "end": a variable with a line end in it shows as two lines.
std::string dump_command(const TempDir& dir) {
    return "{ for v in APP_FILE HANDLE ROLE COMPLETE; do eval \"printf '%s=[%s]\\n' $v \\\"\\$$v\\\"\"; done; "
           "echo end; } > '" + dir.at("env.out") + "'";
}

TEST(Notify, TheCommandGetsItsVariablesAndNothingElseOfTheApplicant) {
    TempDir dir;
    setenv("APP_FILE", "stale", 1);
    const std::string hostile = "$(touch " + dir.at("x") + "); touch " + dir.at("y") + " ` \"q' \nline2 \\ $HOME";
    const NotifyInfo info{dir.at("Ann.APP"), hostile, "coder", true};
    ASSERT_FALSE(notify(dump_command(dir), info, -1));
    const std::string got = wait_file(dir.at("env.out"));
    unsetenv("APP_FILE");
    EXPECT_EQ(got, "APP_FILE=[" + dir.at("Ann.APP") + "]\n"
                   "HANDLE=[" + hostile + "]\n"
                   "ROLE=[coder]\n"
                   "COMPLETE=[1]\n"
                   "end\n");
    EXPECT_FALSE(exists(dir.at("x")));
    EXPECT_FALSE(exists(dir.at("y")));
}

TEST(Notify, AnIncompleteApplicationIsCompleteZero) {
    TempDir dir;
    ASSERT_FALSE(notify(dump_command(dir), NotifyInfo{dir.at("B.APP"), "B", "dist", false}, -1));
    EXPECT_EQ(wait_file(dir.at("env.out")),
              "APP_FILE=[" + dir.at("B.APP") + "]\nHANDLE=[B]\nROLE=[dist]\nCOMPLETE=[0]\nend\n");
}

// The command does not hold up the caller, shares none of its descriptors,
// and has a session of its own.
TEST(Notify, TheCommandRunsDetached) {
    TempDir dir;
    int link[2];
    ASSERT_EQ(pipe(link), 0);  // stands for the caller's link: inheritable
    // Field 6 of /proc/PID/stat is the session.
    const std::string cmd = "cut -d' ' -f6 /proc/$$/stat > '" + dir.at("sid") + "'; read line < '" + dir.at("go") +
                            "'; echo done > '" + dir.at("done") + "'";
    ASSERT_EQ(mkfifo(dir.at("go").c_str(), 0600), 0);
    ASSERT_FALSE(notify(cmd, NotifyInfo{dir.at("A.APP"), "A", "artist", true}, -1));
    // notify has returned while the command waits on the FIFO.
    EXPECT_FALSE(exists(dir.at("done")));
    const std::string sid = wait_file(dir.at("sid"));
    EXPECT_NE(std::atoi(sid.c_str()), getsid(0)) << sid;
    // With our end closed, the link's reader sees its end: nobody else
    // holds it.
    close(link[1]);
    pollfd p{link[0], POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 5000), 1);
    char byte;
    EXPECT_EQ(read(link[0], &byte, 1), 0);
    close(link[0]);
    // Let the command finish.
    const int go = open(dir.at("go").c_str(), O_WRONLY);
    ASSERT_GE(go, 0);
    ASSERT_EQ(write(go, "\n", 1), 1);
    close(go);
    EXPECT_EQ(wait_file(dir.at("done")), "done\n");
}

TEST(Notify, AFailureIsReportedOnTheLogOnly) {
    int log[2];
    ASSERT_EQ(pipe(log), 0);
    ASSERT_FALSE(notify("echo to-out; exit 3", NotifyInfo{"/x/A.APP", "A", "coder", true}, log[1]));
    close(log[1]);
    EXPECT_EQ(read_until_end(log[0]), "talapply: notify: the command ended with status 3\n");
    close(log[0]);

    ASSERT_EQ(pipe(log), 0);
    ASSERT_FALSE(notify("kill -9 $$", NotifyInfo{"/x/A.APP", "A", "coder", true}, log[1]));
    close(log[1]);
    EXPECT_EQ(read_until_end(log[0]), "talapply: notify: the command ended by signal 9\n");
    close(log[0]);
}

// The run tells of each save as it is made: the general form's (not yet
// complete), then the role form's; nothing for a run that saved nothing.
TEST(Notify, TheRunTellsEachSave) {
    struct Case {
        std::vector<int> keys;
        std::vector<std::string> told;  // "file handle role complete"
    };
    const Case cases[] = {
        {choose(ROLE_ARTIST) + typed("J\x84rvi") + enters(FORM_GEN.fields.size()) + enters(FORM_ARTIST.fields.size()),
         {"J\u00e4rvi.APP J\x84rvi 3 0", "J\u00e4rvi.APP J\x84rvi 3 1"}},
        // The keys end in the role form: the general form alone was saved.
        {choose(ROLE_DIST) + typed("x") + enters(FORM_GEN.fields.size()) + enters(2), {"x.APP x 4 0"}},
        {std::vector<int>{27}, {}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        MemoryTerminal term;
        term.queue(c.keys);
        std::vector<std::string> told;
        RunSettings settings;
        settings.on_save = [&](const SaveNotice& s) {
            told.push_back(s.file + " " + s.handle + " " + std::to_string(s.role) + " " + (s.complete ? "1" : "0"));
            // Told once the save is on disk.
            EXPECT_EQ(read_file(dir.at(s.file)).size(), s.complete ? 2u * SCREEN_CELLS : 1u * SCREEN_CELLS);
        };
        Console con(term);
        try {
            run(con, dir.fd, settings);
        } catch (const TerminalClosed&) {
        }
        EXPECT_EQ(told, c.told);
    }
}

}  // namespace
