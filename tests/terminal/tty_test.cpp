// The real terminal, in a pseudo-terminal: the test holds the master side,
// reads everything the terminal sends into a model terminal, and types keys.
#include "link/tty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "console/screen.h"
#include "far_end.h"
#include "support/screen_model.h"

namespace {

constexpr auto TIME_LIMIT = FarEnd::TIME_LIMIT;

Screen screen_with(const std::string& text, int y, std::uint8_t attr) {
    Screen s;
    for (int i = 0; i < SCREEN_BYTES; i += 2) {
        s[i] = 0xB1;
        s[i + 1] = 0x19;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        put_cell(s.data(), static_cast<int>(i) + 1, y, static_cast<std::uint8_t>(text[i]), attr);
    }
    return s;
}

// The model shows the screen `s` at its top left.
bool model_shows(const ScreenModel& m, const Screen& s) {
    for (int y = 1; y <= SCREEN_ROWS; ++y)
        for (int x = 1; x <= SCREEN_COLS; ++x) {
            const ModelCell want = expected_cell(char_at(s.data(), x, y), attr_at(s.data(), x, y));
            const ModelCell& got = m.at(x, y);
            if (got.glyph != want.glyph || got.fg != want.fg || got.bg != want.bg) return false;
        }
    return true;
}

// A pty of the screen's size whose output the far end feeds into a model of
// a larger terminal (so that the line below the screen can be seen).
class Pty {
public:
    explicit Pty(int cols = SCREEN_COLS, int rows = SCREEN_ROWS) {
        winsize ws{};
        ws.ws_col = static_cast<unsigned short>(cols);
        ws.ws_row = static_cast<unsigned short>(rows);
        if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) std::abort();
        far_ = std::make_unique<FarEnd>(master, master, [this](std::string_view b) { model_.feed(b); });
    }
    ~Pty() {
        close_master();
        close(slave);
    }

    // Waits until `done` holds for the output so far, or the time limit.
    bool wait_for(const std::function<bool(const ScreenModel&, const std::string&)>& done) {
        return far_->wait_for([&](const std::string& raw) { return done(model_, raw); });
    }
    bool wait_for_text(const std::string& text) { return far_->wait_for_text(text); }
    bool wait_for_screen(const Screen& s) {
        return wait_for([&](const ScreenModel& m, const std::string&) { return model_shows(m, s); });
    }
    std::size_t output_size() { return far_->output_size(); }
    std::string output_since(std::size_t from) { return far_->output_since(from); }
    std::vector<std::string> faults() {
        return far_->locked([&] { return model_.faults; });
    }
    pid_t fork_quietly() { return far_->fork_quietly(); }
    int resize_requests() {
        return far_->locked([&] { return model_.resize_requests; });
    }

    void type(const std::string& bytes) const { far_->type(bytes); }
    void resize(int cols, int rows) const {
        winsize ws{};
        ws.ws_col = static_cast<unsigned short>(cols);
        ws.ws_row = static_cast<unsigned short>(rows);
        ioctl(master, TIOCSWINSZ, &ws);
    }
    void close_master() {
        if (far_) far_->stop();
        if (master >= 0) close(master);
        master = -1;
    }

    int master = -1;
    int slave = -1;

private:
    ScreenModel model_{100, 30};
    std::unique_ptr<FarEnd> far_;
};

bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b);
}

termios settings(int fd) {
    termios t{};
    tcgetattr(fd, &t);
    return t;
}

// Sets TERM for one test and puts the old value back.
class TermVariable {
public:
    explicit TermVariable(const char* value) {
        if (const char* old = std::getenv("TERM")) old_ = old;
        if (value) setenv("TERM", value, 1);
        else unsetenv("TERM");
    }
    ~TermVariable() {
        if (old_) setenv("TERM", old_->c_str(), 1);
        else unsetenv("TERM");
    }

private:
    std::optional<std::string> old_;
};

// The local form's settings: a terminal on in and out.
TerminalSettings local(int in, int out) {
    TerminalSettings t;
    t.in_fd = in;
    t.out_fd = out;
    return t;
}

// The real terminal on the pty; null, and the test failed, if it would not
// open.
std::unique_ptr<LinkTerminal> open_on(const Pty& pty) {
    std::unique_ptr<LinkTerminal> t;
    const Failure f = LinkTerminal::open(local(pty.slave, pty.slave), t);
    EXPECT_FALSE(f) << f.line();
    return t;
}

TEST(LinkTerminal, RefusesWhatIsNotAUsableTerminal) {
    Pty pty;
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    const int null = open("/dev/null", O_RDWR);
    const termios before = settings(pty.slave);
    struct Case {
        const char* what;
        int in, out;
        const char* term;
    };
    const Case cases[] = {
        // what                     in         out        TERM
        {"input from a pipe",      p[0],      pty.slave, "xterm"},
        {"output to a pipe",       pty.slave, p[1],      "xterm"},
        {"both on /dev/null",      null,      null,      "xterm"},
        {"TERM=dumb",              pty.slave, pty.slave, "dumb"},
        {"TERM empty",             pty.slave, pty.slave, ""},
        {"TERM not set",           pty.slave, pty.slave, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TermVariable term(c.term);
        std::unique_ptr<LinkTerminal> t;
        const Failure f = LinkTerminal::open(local(c.in, c.out), t);
        EXPECT_TRUE(f);
        EXPECT_FALSE(t);
        EXPECT_EQ(f.status, 1);
        const std::string line = f.line();
        EXPECT_EQ(line.rfind("talapply: ", 0), 0u) << line;
        EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line: " << line;
        EXPECT_TRUE(same_settings(settings(pty.slave), before));
    }
    EXPECT_EQ(pty.output_size(), 0u) << "nothing is sent to a terminal it refuses";
    close(p[0]);
    close(p[1]);
    close(null);
}

TEST(LinkTerminal, RawModeWhileAliveAndTheSettingsExactlyAsBeforeAfter) {
    TermVariable term("xterm-256color");
    Pty pty;
    const termios before = settings(pty.slave);
    {
        const auto tty = open_on(pty);
        ASSERT_TRUE(tty);
        const termios raw = settings(pty.slave);
        EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
        EXPECT_EQ(raw.c_iflag & (IXON | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
        EXPECT_EQ(raw.c_oflag & OPOST, 0u);
        EXPECT_EQ(raw.c_cc[VMIN], 1);
        EXPECT_EQ(raw.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    }
    EXPECT_TRUE(same_settings(settings(pty.slave), before));
}

TEST(LinkTerminal, KeysThroughThePtyComeOutAsCodes) {
    TermVariable term("xterm-256color");
    Pty pty;
    const auto tty = open_on(pty);
    ASSERT_TRUE(tty);
    LinkTerminal& t = *tty;
    // Keys a cooked terminal would turn into signals, flow control or LF
    // arrive as bytes; escape sequences and a lone Esc go through the decoder.
    struct Case {
        const char* typed;
        std::vector<int> codes;
    };
    const Case cases[] = {
        // typed          codes
        {"a",             {'a'}},
        {"\x03",          {3}},    // Ctrl-C
        {"\x13\x11",      {19, 17}},  // Ctrl-S, Ctrl-Q
        {"\x1a",          {26}},   // Ctrl-Z
        {"\x1c",          {28}},   // Ctrl-backslash
        {"\n",            {10}},   // before the CR: an LF right after a CR is its CR LF
        {"\r",            {13}},
        {"\x7f",          {8}},
        {"\x1b[A",        {0, 72}},
        {"\x1bOB",        {0, 80}},
        {"\x1b",          {27}},   // after the quiet delay
        {"\xc3\xa9",      {0x82}}, // e acute, code page 437
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.typed)));
        pty.type(c.typed);
        for (const int code : c.codes) EXPECT_EQ(t.key(), code);
    }
}

TEST(LinkTerminal, ShowsFramesRingsTheBellAndLeavesTheLastScreenInView) {
    TermVariable term("xterm-256color");
    Pty pty;
    const Screen s = screen_with("Hello from the console", 3, 0x1F);
    {
        const auto tty = open_on(pty);
        ASSERT_TRUE(tty);
        LinkTerminal& t = *tty;
        t.present(s.data(), CursorState{7, 4, true});
        ASSERT_TRUE(pty.wait_for_screen(s));
        t.bell();
        t.present(s.data(), CursorState{7, 4, true});
        ASSERT_TRUE(pty.wait_for([](const ScreenModel& m, const std::string&) { return m.bells == 1; }));
        EXPECT_TRUE(pty.wait_for([](const ScreenModel& m, const std::string&) {
            return m.x == 7 && m.y == 4 && m.cursor_visible && m.cursor_shape == 4 && m.bracketed_paste;
        }));
        // Typed but never read: discarded when the terminal is given back.
        pty.type("echo typed ahead\r");
    }
    int waiting = -1;
    EXPECT_EQ(ioctl(pty.slave, FIONREAD, &waiting), 0);
    EXPECT_EQ(waiting, 0) << "input left for the shell";
    // Given back: the screen still there, default colours, the terminal's
    // own cursor shape, visible, at the start of the line below the screen.
    EXPECT_TRUE(pty.wait_for([&](const ScreenModel& m, const std::string&) {
        return model_shows(m, s) && m.x == 1 && m.y == 26 && m.cursor_visible && m.cursor_shape == 0 && m.fg == 39 &&
               m.bg == 49 && !m.blink && !m.bracketed_paste;
    }));
    EXPECT_TRUE(pty.faults().empty()) << pty.faults()[0];
}

TEST(LinkTerminal, SmallTerminalSaysSoAndGrowingBringsTheScreenBack) {
    TermVariable term("xterm-256color");
    Pty pty;
    const Screen s = screen_with("The screen as it was", 1, 0x2A);
    const auto tty = open_on(pty);
    ASSERT_TRUE(tty);
    LinkTerminal& t = *tty;
    t.present(s.data(), CursorState{1, 1, false});
    ASSERT_TRUE(pty.wait_for_screen(s));

    pty.type("a");
    EXPECT_EQ(t.key(), 'a');
    pty.resize(60, 20);
    kill(getpid(), SIGWINCH);
    t.present(s.data(), CursorState{1, 1, false});  // takes the resize
    EXPECT_TRUE(pty.wait_for_text("talapply needs a terminal of 80x25; this one is 60x20."));
    EXPECT_TRUE(pty.wait_for_text("or press Ctrl-C to leave."));

    // While small, frames wait; once large enough the screen is back whole,
    // with what changed meanwhile.
    Screen changed = s;
    changed[0] = '*';
    t.present(changed.data(), CursorState{1, 1, false});
    pty.resize(100, 30);
    kill(getpid(), SIGWINCH);
    t.present(changed.data(), CursorState{1, 1, false});
    EXPECT_TRUE(pty.wait_for_screen(changed));
    // The screen stands at the top left, the message is gone under it, and
    // the rest of the larger terminal is blank.
    EXPECT_TRUE(pty.wait_for([](const ScreenModel& m, const std::string&) {
        for (int y = 1; y <= m.rows; ++y)
            for (int x = y <= SCREEN_ROWS ? SCREEN_COLS + 1 : 1; x <= m.cols; ++x)
                if (m.at(x, y).glyph != U' ' || m.at(x, y).bg != 49) return false;
        return true;
    }));
    EXPECT_TRUE(pty.faults().empty()) << pty.faults()[0];
}

// Given back while the size message is on view, after the underline cursor
// was shown: the terminal still gets its own cursor shape and colours back.
TEST(LinkTerminal, GivenBackWhileTooSmallTheCursorShapeComesBackToo) {
    TermVariable term("xterm-256color");
    Pty pty;
    const Screen s = screen_with("underline cursor", 1, 0x2A);
    {
        const auto tty = open_on(pty);
        ASSERT_TRUE(tty);
        LinkTerminal& t = *tty;
        t.present(s.data(), CursorState{5, 1, true});
        ASSERT_TRUE(pty.wait_for([](const ScreenModel& m, const std::string&) { return m.cursor_shape == 4; }));
        pty.resize(60, 20);
        kill(getpid(), SIGWINCH);
        t.present(s.data(), CursorState{5, 1, true});  // takes the resize
        ASSERT_TRUE(pty.wait_for_text("this one is 60x20."));
    }
    EXPECT_TRUE(pty.wait_for([](const ScreenModel& m, const std::string&) {
        return m.cursor_visible && m.cursor_shape == 0 && m.fg == 39 && m.bg == 49 && m.x == 1;
    }));
    EXPECT_TRUE(pty.faults().empty()) << pty.faults()[0];
}

TEST(LinkTerminal, HangupOfTheTerminalEndsWithStatus129) {
    // The master side closing hangs the terminal up: reading it gives EOF or
    // EIO, and there are no settings left to restore.
    TermVariable term("xterm-256color");
    Pty pty;
    const auto tty = open_on(pty);
    ASSERT_TRUE(tty);
    LinkTerminal& t = *tty;
    pty.close_master();
    for (int call = 0; call < 2; ++call) {
        try {
            t.key();
            ADD_FAILURE() << "key() returned";
        } catch (const TerminalClosed& e) {
            EXPECT_EQ(e.status, call == 0 ? 129 : 1) << e.what();
        }
    }
}

// Forks a child that takes the pty over, shows a screen and then does
// `then`; returns the child's pid.
pid_t child_on(Pty& pty, const Screen& s, const std::function<void(LinkTerminal&)>& then) {
    const pid_t pid = pty.fork_quietly();
    if (pid == 0) {
        setpgid(0, 0);
        int status = 2;
        try {
            std::unique_ptr<LinkTerminal> t;
            if (!LinkTerminal::open(local(pty.slave, pty.slave), t)) {
                t->present(s.data(), CursorState{1, 1, true});
                then(*t);
                status = t->key() == 'q' ? 0 : 3;
            }
        } catch (const TerminalClosed& e) {
            status = e.status;
        } catch (...) {
            status = 4;
        }
        _exit(status);
    }
    return pid;
}

// Waits for the child to end, up to the time limit; a child still there
// then (one that missed its key, say) is killed, so that the test fails
// instead of hanging.  Returns its wait status.
int end_of(pid_t pid) {
    const auto limit = std::chrono::steady_clock::now() + TIME_LIMIT;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > limit) {
            ADD_FAILURE() << "the child did not end; killed";
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status;
}

TEST(LinkTerminal, CrashGivesTheTerminalBackBeforeTheDefaultAction) {
    TermVariable term("xterm-256color");
    const int signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP};
    for (const int sig : signals) {
        SCOPED_TRACE(strsignal(sig));
        Pty pty;
        const termios before = settings(pty.slave);
        const Screen s = screen_with("crashing", 1, 0x07);
        const pid_t pid = child_on(pty, s, [&](LinkTerminal&) { raise(sig); });
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_TRUE(same_settings(settings(pty.slave), before));
        EXPECT_TRUE(pty.wait_for([&](const ScreenModel& m, const std::string&) {
            return model_shows(m, s) && m.cursor_visible && m.cursor_shape == 0 && m.fg == 39 && m.x == 1;
        }));
    }
}

TEST(LinkTerminal, StopGivesTheTerminalBackAndContinuingTakesItOverAgain) {
    TermVariable term("xterm-256color");
    Pty pty;
    const termios before = settings(pty.slave);
    const Screen s = screen_with("stopped and back", 1, 0x4E);
    const pid_t pid = child_on(pty, s, [](LinkTerminal&) {});
    ASSERT_TRUE(pty.wait_for_screen(s));
    const std::size_t drawn = pty.output_size();

    kill(pid, SIGTSTP);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(status)) << status;
    EXPECT_TRUE(same_settings(settings(pty.slave), before));
    EXPECT_TRUE(pty.wait_for([](const ScreenModel& m, const std::string&) { return m.y == 26 && m.cursor_visible; }));

    // Continued: raw mode again and the whole screen drawn again.
    const std::size_t stopped = pty.output_size();
    kill(pid, SIGCONT);
    EXPECT_TRUE(pty.wait_for([&](const ScreenModel& m, const std::string& raw) {
        return raw.size() > stopped + 2000 && model_shows(m, s);
    }));
    EXPECT_GT(stopped, drawn);
    EXPECT_EQ(settings(pty.slave).c_lflag & (ECHO | ICANON | ISIG), 0u);
    pty.type("q");
    status = end_of(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(same_settings(settings(pty.slave), before));
}

// SIGSTOP cannot be caught: the terminal is still raw and on view while the
// program is stopped, and whoever runs meanwhile may cook the settings and
// clear the screen.  Continuing takes the terminal over again and draws it
// all.
TEST(LinkTerminal, ContinuedAfterAStopFromOutsideTakesTheTerminalOverAgain) {
    TermVariable term("xterm-256color");
    Pty pty;
    const termios before = settings(pty.slave);
    const Screen s = screen_with("stopped from outside", 1, 0x3F);
    const pid_t pid = child_on(pty, s, [](LinkTerminal&) {});
    ASSERT_TRUE(pty.wait_for_screen(s));
    const termios raw = settings(pty.slave);
    ASSERT_FALSE(same_settings(raw, before));

    kill(pid, SIGSTOP);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(status)) << status;
    // A shell takes the terminal meanwhile: its own settings, a clear screen.
    ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &before), 0);
    const std::string clear = "\x1b[0m\x1b[H\x1b[2J";
    ASSERT_EQ(write(pty.slave, clear.data(), clear.size()), static_cast<ssize_t>(clear.size()));
    ASSERT_TRUE(pty.wait_for([&](const ScreenModel& m, const std::string&) { return !model_shows(m, s); }));

    const std::size_t stopped = pty.output_size();
    kill(pid, SIGCONT);
    EXPECT_TRUE(pty.wait_for([&](const ScreenModel& m, const std::string& raw_out) {
        return raw_out.size() > stopped + clear.size() && model_shows(m, s);
    }));
    // The settings are set before the screen is drawn.
    EXPECT_TRUE(same_settings(settings(pty.slave), raw));
    pty.type("q");
    status = end_of(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(same_settings(settings(pty.slave), before));
}

// Every signal whose default action would end the process gives the
// terminal back first and ends with 128 + the signal; SIGPIPE is a hang-up.
TEST(LinkTerminal, EveryEndingSignalGivesTheTerminalBackAndEndsWith128PlusTheSignal) {
    TermVariable term("xterm-256color");
    struct Case {
        int sig;
        int status;
    };
    const Case cases[] = {
        // signal      exit status
        {SIGTERM,      128 + SIGTERM},
        {SIGHUP,       128 + SIGHUP},
        {SIGQUIT,      128 + SIGQUIT},
        {SIGINT,       128 + SIGINT},
        {SIGUSR1,      128 + SIGUSR1},
        {SIGUSR2,      128 + SIGUSR2},
        {SIGALRM,      128 + SIGALRM},
        {SIGVTALRM,    128 + SIGVTALRM},
        {SIGPROF,      128 + SIGPROF},
        {SIGXCPU,      128 + SIGXCPU},
        {SIGXFSZ,      128 + SIGXFSZ},
        {SIGIO,        128 + SIGIO},
        {SIGPWR,       128 + SIGPWR},
        {SIGSTKFLT,    128 + SIGSTKFLT},
        {SIGRTMIN,     128 + SIGRTMIN},
        {SIGRTMIN + 5, 128 + SIGRTMIN + 5},
        {SIGRTMAX,     128 + SIGRTMAX},
        {SIGPIPE,      129},  // a hang-up
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(strsignal(c.sig));
        Pty pty;
        const termios before = settings(pty.slave);
        const int flags = fcntl(pty.slave, F_GETFL);
        const Screen s = screen_with("still here", 1, 0x07);
        const pid_t pid = child_on(pty, s, [](LinkTerminal&) {});
        ASSERT_TRUE(pty.wait_for([&](const ScreenModel& m, const std::string&) {
            return model_shows(m, s) && m.bracketed_paste;
        }));
        kill(pid, c.sig);
        const int status = end_of(pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << status;
        EXPECT_TRUE(same_settings(settings(pty.slave), before));
        EXPECT_EQ(fcntl(pty.slave, F_GETFL), flags) << "file status flags (O_NONBLOCK) not put back";
        EXPECT_TRUE(pty.wait_for([&](const ScreenModel& m, const std::string&) {
            return model_shows(m, s) && m.y == 26 && m.cursor_visible && !m.bracketed_paste;
        }));
    }
}

// The bytes the process `pid` has read so far (rchar of /proc/PID/io), or -1.
long long bytes_read_by(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string name;
    long long n = -1;
    while (io >> name >> n)
        if (name == "rchar:") return n;
    return -1;
}

// Types `bytes` and waits until the child `pid` has read them.  The pty's
// input queue found empty would say too little: bytes still on their way
// through the terminal layer are not in it yet.
bool typed_and_read(const Pty& pty, pid_t pid, const std::string& bytes) {
    const long long before = bytes_read_by(pid);
    if (before < 0) return false;
    pty.type(bytes);
    const auto limit = std::chrono::steady_clock::now() + TIME_LIMIT;
    while (bytes_read_by(pid) < before + static_cast<long long>(bytes.size())) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A program started on a too-small terminal: the message says what to do,
// within the terminal's width; keys typed meanwhile are dropped, not kept;
// the terminal is asked once to resize; Ctrl-C leaves as SIGINT does.
TEST(LinkTerminal, TooSmallDropsKeysAsksOnceToResizeAndCtrlCLeavesWith130) {
    TermVariable term("xterm-256color");
    struct Case {
        int cols, rows;
        const char* size;
    };
    const Case cases[] = {
        // cols rows  size as told
        {80,   24,   "80x24"},
        {30,   10,   "30x10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        Pty pty(c.cols, c.rows);
        const termios before = settings(pty.slave);
        const Screen s = screen_with("not to be seen yet", 1, 0x07);
        const pid_t pid = child_on(pty, s, [](LinkTerminal&) {});
        const auto told = [&](const ScreenModel& m, const std::string&) {
            std::string text;
            for (int y = 1; y <= m.rows; ++y) {
                for (int x = c.cols + 1; x <= m.cols; ++x)
                    if (m.at(x, y).glyph != U' ') return false;  // nothing past the terminal's width
                std::string row = m.row(y);
                row.erase(row.find_last_not_of(' ') + 1);
                row.erase(0, row.find_first_not_of(' '));
                if (!row.empty()) text += (text.empty() ? "" : " ") + row;
            }
            return text == std::string("talapply needs a terminal of 80x25; this one is ") + c.size +
                               ". Enlarge the window to 80x25, or press Ctrl-C to leave.";
        };
        ASSERT_TRUE(pty.wait_for(told));
        // Enter, Down, Esc, q: each would end or move the run if acted on.
        ASSERT_TRUE(typed_and_read(pty, pid, "\r\x1b[Bq\x1b"));
        // Grown and small again: the screen back, then the message, and no
        // second request to resize.
        pty.resize(80, 25);
        kill(pid, SIGWINCH);
        ASSERT_TRUE(pty.wait_for_screen(s));
        pty.resize(c.cols, c.rows);
        kill(pid, SIGWINCH);
        ASSERT_TRUE(pty.wait_for(told));
        pty.type("\x03");
        const int status = end_of(pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status;
        EXPECT_TRUE(same_settings(settings(pty.slave), before));
        EXPECT_TRUE(pty.wait_for([](const ScreenModel& m, const std::string&) {
            return m.cursor_visible && m.cursor_shape == 0 && !m.bracketed_paste && m.x == 1;
        }));
        std::size_t requests = 0;
        const std::string raw = pty.output_since(0);
        for (std::size_t at = raw.find("\x1b[8;25;80t"); at != std::string::npos; at = raw.find("\x1b[8;25;80t", at + 1))
            ++requests;
        EXPECT_EQ(requests, 1u);
    }
}

// Keys typed while the message shows are not kept for when the screen is
// back: the first key after it is the first one typed then.
TEST(LinkTerminal, KeysTypedWhileTooSmallAreNotKeptForLater) {
    TermVariable term("xterm-256color");
    Pty pty;
    const Screen s = screen_with("back again", 1, 0x07);
    const pid_t pid = child_on(pty, s, [](LinkTerminal&) {});
    ASSERT_TRUE(pty.wait_for_screen(s));
    const std::size_t drawn = pty.output_size();
    pty.resize(80, 24);
    kill(pid, SIGWINCH);
    ASSERT_TRUE(pty.wait_for([&](const ScreenModel&, const std::string& raw) {
        return raw.find("this one is 80x24.", drawn) != std::string::npos;
    }));
    // The lone Esc last: its quiet ends only after the screen is back.
    ASSERT_TRUE(typed_and_read(pty, pid, "x\r\x1b[A\x1b"));
    pty.resize(80, 25);
    kill(pid, SIGWINCH);
    ASSERT_TRUE(pty.wait_for_screen(s));
    pty.type("q");
    const int status = end_of(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(pty.resize_requests(), 0) << "asked to resize after the start";
}

// Input found on coming back late to a deadline that is no key's (here the
// size probe's window, passed while the run was stopped) is timed from its
// reading: an Esc read then still waits its whole quiet for the rest of
// its key, and "[B" after it makes Down.
TEST(LinkTerminal, AnEscReadLatePastTheProbesWindowStillWaitsItsQuiet) {
    TermVariable term(nullptr);
    Pty pty;
    const Screen s = screen_with("door on a pty", 1, 0x07);
    const pid_t pid = pty.fork_quietly();
    if (pid == 0) {
        setpgid(0, 0);
        int status = 2;
        try {
            TerminalSettings door = local(pty.slave, pty.slave);
            door.probe_size = true;
            door.keys.esc_quiet_ms = REMOTE_ESC_QUIET_MS;
            std::unique_ptr<LinkTerminal> t;
            if (!LinkTerminal::open(door, t)) {
                t->present(s.data(), CursorState{1, 1, true});
                status = t->key() == 0 && t->key() == SCAN_DOWN ? 0 : 3;
            }
        } catch (const TerminalClosed& e) {
            status = e.status;
        } catch (...) {
            status = 4;
        }
        _exit(status);
    }
    ASSERT_TRUE(pty.wait_for_screen(s));
    kill(pid, SIGSTOP);
    // Stopped until well past the probe's window, which began before the
    // screen was drawn; the Esc comes meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(PROBE_WINDOW_MS + 500));
    pty.type("\x1b");
    int waiting = 0;
    const auto queued = [&](int n) {
        const auto limit = std::chrono::steady_clock::now() + TIME_LIMIT;
        while (ioctl(pty.slave, FIONREAD, &waiting) == 0 && waiting != n) {
            if (std::chrono::steady_clock::now() > limit) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return waiting == n;
    };
    EXPECT_TRUE(queued(1)) << "the Esc never arrived";
    kill(pid, SIGCONT);
    EXPECT_TRUE(queued(0)) << "the Esc was never read";
    pty.type("[B");
    const int status = end_of(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A board's pty (door mode): its size is not believed, the screen is drawn
// at 80x25 until the size probe answers smaller; TERM is not asked.
TEST(LinkTerminal, ADoorsPtyIsSizedByTheProbeNotByItsWindowSize) {
    TermVariable term(nullptr);
    Pty pty(80, 24);
    const termios before = settings(pty.slave);
    const Screen s = screen_with("door on a pty", 1, 0x07);
    {
        TerminalSettings door;
        door.in_fd = pty.slave;
        door.out_fd = pty.slave;
        door.probe_size = true;
        std::unique_ptr<LinkTerminal> t;
        const Failure f = LinkTerminal::open(door, t);
        ASSERT_FALSE(f) << f.line();
        t->present(s.data(), CursorState{1, 1, false});
        ASSERT_TRUE(pty.wait_for_screen(s));
        EXPECT_NE(pty.output_since(0).find("\x1b[6n"), std::string::npos);
        pty.type("\x1b[24;80R\x03");
        try {
            t->key();
            ADD_FAILURE() << "key() returned";
        } catch (const TerminalClosed& e) {
            EXPECT_EQ(e.status, 130);
        }
        EXPECT_TRUE(pty.wait_for_text("this one is 80x24."));
    }
    EXPECT_TRUE(same_settings(settings(pty.slave), before));
}

}  // namespace
