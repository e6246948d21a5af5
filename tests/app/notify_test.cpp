// The notify command: what it is given, what it is never given, that it runs
// apart from the form, and its time limit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/log.h"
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
    ASSERT_FALSE(notify(dump_command(dir), info, 30, Log()));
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
    ASSERT_FALSE(notify(dump_command(dir), NotifyInfo{dir.at("B.APP"), "B", "dist", false}, 30, Log()));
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
    ASSERT_FALSE(notify(cmd, NotifyInfo{dir.at("A.APP"), "A", "artist", true}, 30, Log()));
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

// The log's lines without their time and "talapply[PID]: ".
std::vector<std::string> logged(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const std::size_t at = line.find("]: ");
        out.push_back(at == std::string::npos ? "<no prefix> " + line : line.substr(at + 3));
    }
    return out;
}

TEST(Notify, AFailureIsReportedOnTheLogOnly) {
    struct Case {
        const char* command;
        const char* line;
    };
    const Case cases[] = {
        {"echo to-out; echo to-err >&2; exit 3", "notify result=failed status=3 file=/x/A.APP"},
        {"kill -9 $$", "notify result=failed signal=9 file=/x/A.APP"},
        {"true", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        int pipe_fds[2];
        ASSERT_EQ(pipe(pipe_fds), 0);
        Log log;
        log_to_fd(log, pipe_fds[1]);
        ASSERT_FALSE(notify(c.command, NotifyInfo{"/x/A.APP", "A", "coder", true}, 30, log));
        close(pipe_fds[1]);
        // The command's own standard error goes to the log's descriptor too.
        std::vector<std::string> want = {};
        if (c.line != nullptr && std::string(c.command).find("to-err") != std::string::npos) {
            want.push_back("<no prefix> to-err");
        }
        if (c.line != nullptr) want.push_back(c.line);
        EXPECT_EQ(logged(read_until_end(pipe_fds[0])), want);
        close(pipe_fds[0]);
    }
}

// Reads the environment a process was started with (NUL-separated, as
// /proc/PID/environ has it) from `path`, sorted.
std::vector<std::string> environment_in(const std::string& path) {
    const std::string bytes = read_file(path);
    std::vector<std::string> out;
    std::size_t from = 0;
    while (from < bytes.size()) {
        const std::size_t end = std::min(bytes.find('\0', from), bytes.size());
        out.push_back(bytes.substr(from, end - from));
        from = end + 1;
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Whatever the caller put into talapply's environment (LC_ALL, TERM and the
// like, passed over SSH or telnet), the command gets the fixed list alone, in
// "/" with umask 077.
TEST(Notify, TheCommandGetsAFixedEnvironmentInTheRootDirectory) {
    TempDir dir;
    setenv("LC_ALL", "$(touch /tmp/talapply-lc-all)", 1);
    setenv("TERM", "xterm$(id)", 1);
    setenv("LD_PRELOAD", "/nonexistent.so", 1);
    const std::string cmd = "cat /proc/$$/environ > '" + dir.at("environ") + "'; { pwd; umask; } > '" +
                            dir.at("where.tmp") + "'; mv '" + dir.at("where.tmp") + "' '" + dir.at("where") + "'";
    const char* home_before = std::getenv("HOME");
    const std::string home = home_before != nullptr ? home_before : "";
    setenv("HOME", "/caller/chosen", 1);
    const Failure f = notify(cmd, NotifyInfo{"/srv/inbox/Ann.APP", "Ann", "coder", true}, 30, Log());
    setenv("HOME", home.c_str(), 1);
    unsetenv("LC_ALL");
    unsetenv("LD_PRELOAD");
    setenv("TERM", "xterm", 1);
    ASSERT_FALSE(f) << f.line();
    EXPECT_EQ(wait_file(dir.at("where")), "/\n0077\n");
    std::vector<std::string> want = {
        "APP_FILE=/srv/inbox/Ann.APP", "COMPLETE=1", "HANDLE=Ann", "LANG=C.UTF-8", "PATH=/usr/bin:/bin",
        "ROLE=coder",
    };
    // HOME is the user's own from the password file, not the variable.
    const passwd* user = getpwuid(geteuid());
    want.push_back(std::string("HOME=") + (user != nullptr ? user->pw_dir : "/"));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(environment_in(dir.at("environ")), want);
}

bool gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// A command still running at the time limit is ended with all it started in
// its process group, and the log says so.
TEST(Notify, ACommandPastItsTimeLimitIsEndedWithItsProcessGroup) {
    TempDir dir;
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    Log log;
    log_to_fd(log, pipe_fds[1]);
    // The shell and a child of its own, which ignores SIGTERM, both wait.
    const std::string cmd = "sh -c 'trap \"\" TERM; echo $$ > \"" + dir.at("child") +
                            "\"; while :; do sleep 1; done' & echo $$ > '" + dir.at("shell") + "'; wait";
    const auto started = std::chrono::steady_clock::now();
    ASSERT_FALSE(notify(cmd, NotifyInfo{"/x/Slow.APP", "S", "coder", true}, 1, log));
    close(pipe_fds[1]);
    const std::string text = read_until_end(pipe_fds[0]);
    close(pipe_fds[0]);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(logged(text), std::vector<std::string>{"notify result=timeout seconds=1 file=/x/Slow.APP"});
    // One second, the two of grace, and the kill.
    EXPECT_GE(took, 1.0);
    EXPECT_LT(took, 9.0);
    for (const char* name : {"shell", "child"}) {
        const pid_t pid = std::atoi(wait_file(dir.at(name)).c_str());
        ASSERT_GT(pid, 0) << name;
        EXPECT_TRUE(gone(pid)) << name << " " << pid << " still runs";
    }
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

TEST(Notify, TheCallersAddressOnlyWhenItIsAnAddress) {
    const NotifyInfo info{"/in/x.APP", "x", "coder", true};
    const struct {
        const char* remote_addr;  // nullptr: not set
        bool passed;
    } cases[] = {
        // REMOTE_ADDR        passed on
        {"198.51.100.4",      true},
        {"2001:db8::4",       true},
        {nullptr,             false},
        {"",                  false},
        {"$(id)",             false},
        {"198.51.100.4 x",    false},
    };
    for (const auto& c : cases) {
        if (c.remote_addr != nullptr) setenv("REMOTE_ADDR", c.remote_addr, 1);
        else unsetenv("REMOTE_ADDR");
        const std::vector<std::string> env = notify_environment(info);
        const auto found = std::find_if(env.begin(), env.end(),
                                        [](const std::string& e) { return e.rfind("REMOTE_ADDR=", 0) == 0; });
        EXPECT_EQ(found != env.end(), c.passed) << (c.remote_addr ? c.remote_addr : "(unset)");
        if (c.passed && found != env.end()) {
            EXPECT_EQ(*found, std::string("REMOTE_ADDR=") + c.remote_addr);
        }
    }
    unsetenv("REMOTE_ADDR");
}
