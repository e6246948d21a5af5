// The real terminal on the links that are not a terminal: plain pipes, a
// socket pair, and a telnet socket.  The test holds the far end: it types
// keys, reads what is sent, and (for whole runs) watches the process that
// runs the form.
#include "link/tty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kit/forms.h"
#include "app/run.h"
#include "console/console.h"
#include "link/telnet.h"
#include "support/temp_dir.h"
#include "far_end.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto TIME_LIMIT = FarEnd::TIME_LIMIT;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

using Peer = FarEnd;

// Both ends of a link, the program's and the test's.
struct Link {
    int program_in = -1;
    int program_out = -1;
    int peer_to = -1;
    int peer_from = -1;
    std::vector<int> fds;  // all of them, closed at the end

    ~Link() {
        for (const int fd : fds) close(fd);
    }
    // The program's ends, closed in the test once the child has them.
    void close_program_ends() {
        for (const int fd : {program_in, program_out}) {
            if (fd < 0) continue;
            close(fd);
            std::erase(fds, fd);
        }
        program_in = program_out = -1;
    }
};

Link pipes() {
    int in[2];
    int out[2];
    if (pipe(in) != 0 || pipe(out) != 0) std::abort();
    return Link{in[0], out[1], in[1], out[0], {in[0], in[1], out[0], out[1]}};
}

Link socket_pair() {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) std::abort();
    return Link{sv[0], sv[0], sv[1], sv[1], {sv[0], sv[1]}};
}

TerminalSettings remote(Transport transport, const Link& link) {
    TerminalSettings t;
    t.transport = transport;
    t.in_fd = link.program_in;
    t.out_fd = link.program_out;
    t.keys.esc_quiet_ms = REMOTE_ESC_QUIET_MS;
    return t;
}

// Forks a child that runs the whole form on `settings`, saving into `dirfd`,
// and ends with the run's status (or TerminalClosed's).  The child closes
// `theirs`, the test's ends, so that a hang-up can be seen.
pid_t start_run(const TerminalSettings& settings, int dirfd, const std::vector<int>& theirs) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    for (const int fd : theirs) close(fd);
    int status = 5;
    {
        std::unique_ptr<LinkTerminal> tty;
        if (!LinkTerminal::open(settings, tty)) {
            try {
                Console con(*tty);
                const Failure f = run(con, dirfd);
                status = f ? f.status : 0;
            } catch (const TerminalClosed& e) {
                status = e.status;
            } catch (...) {
                status = 4;
            }
        }
    }
    _exit(status);
}

// Waits for the child to end, up to `limit`; a child still there then is
// killed so that the test fails instead of hanging.  Returns its exit status,
// or -1.
int exit_status(pid_t pid, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    const auto until = Clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The keys of a complete run: Enter on the menu (musician), then every field
// of the general and the musician's form, with `special` (one character
// as the link sends it) in the second field; `enter` ends each field.
std::string whole_run(const std::string& special, const std::string& enter) {
    std::string keys = "\r";
    const std::size_t fields = FORM_GEN.fields.size() + role_form(1)->fields.size();
    for (std::size_t i = 0; i < fields; ++i) {
        if (i == 0) keys += "Tester";
        else if (i == 1) keys += "A" + special + "Z";
        else keys += "f" + std::to_string(i);
        keys += enter;
    }
    return keys;
}

// Telnet keys: every data byte as telnet sends it (0xFF doubled), with
// commands between the keys and Enter as CR LF or CR NUL in turn.
std::string telnet_keys(const std::string& keys) {
    using namespace std::string_literals;
    const std::string commands[] = {
        "\xff\xf1"s,                                // NOP
        "\xff\xfb\x1f"s,                            // WILL NAWS
        "\xff\xfa\x1f\x00\x50\x00\x19\xff\xf0"s,  // SB NAWS 80x25 SE
        "\xff\xfd\x01"s,                            // DO ECHO
    };
    std::string wire;
    int enters = 0;
    int n = 0;
    for (const char c : keys) {
        if (n++ % 5 == 0) wire += commands[n % 4];
        if (c == '\r') wire += (enters++ % 2 == 0) ? std::string("\r\n") : std::string("\r\0", 2);
        else if (c == '\xff') wire += "\xff\xff";
        else wire += c;
    }
    return wire;
}

// The one file saved in `dir`, read whole.
std::string saved_file(const TempDir& dir) {
    const std::vector<std::string> names = dir.names();
    if (names.size() != 1) return "<" + std::to_string(names.size()) + " files>";
    std::ifstream in(dir.at(names[0]), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The file a local run on a terminal saves for `keys`.
std::string local_file(const std::string& keys) {
    TempDir dir;
    winsize ws{};
    ws.ws_col = 80;
    ws.ws_row = 25;
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return "<no pty>";
    setenv("TERM", "xterm-256color", 1);
    TerminalSettings t;
    t.in_fd = slave;
    t.out_fd = slave;
    const pid_t pid = start_run(t, dir.fd, {master});
    Peer peer(master, master);
    peer.wait_for_text("\x1b[?2004h");
    peer.type(keys);
    const int status = exit_status(pid);
    peer.stop();
    close(master);
    close(slave);
    EXPECT_EQ(status, 0) << "the local run";
    return saved_file(dir);
}

// A complete run over each link saves the same file as a local run for the
// same keys: the telnet one with commands between the keys, CR LF and CR NUL
// Enters and a 0xFF typed (as IAC IAC) in code page 437 input.
TEST(Links, ACompleteRunSavesTheSameFileAsALocalRun) {
    const std::string nbsp_utf8 = "\xc2\xa0";  // code page 437 0xFF
    const std::string local = local_file(whole_run(nbsp_utf8, "\r"));
    ASSERT_EQ(local.size(), 4000u);
    ASSERT_NE(local.find("A\xff" "Z"), std::string::npos);
    struct Case {
        const char* what;
        Link (*make)();
        Transport transport;
        bool bbs;  // ANSI-BBS in code page 437, both ways; else xterm in UTF-8
        std::string keys;
    };
    const Case cases[] = {
        // what                   link          transport           bbs    keys
        {"plain pipes",           pipes,        Transport::STREAM,  false, whole_run(nbsp_utf8, "\r")},
        {"socket pair",           socket_pair,  Transport::STREAM,  false, whole_run(nbsp_utf8, "\r\n")},
        {"telnet on a socket",    socket_pair,  Transport::TELNET,  true,  telnet_keys(whole_run("\xff", "\r"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Link link = c.make();
        TerminalSettings t = remote(c.transport, link);
        t.keys.cp437_input = c.bbs;
        if (c.bbs) t.profile = Profile{Emulation::ANSI_BBS, Charset::CP437, false};
        const pid_t pid = start_run(t, dir.fd, {link.peer_to, link.peer_from});
        link.close_program_ends();
        Peer peer(link.peer_to, link.peer_from);
        peer.type(c.keys);
        EXPECT_EQ(exit_status(pid), 0);
        EXPECT_EQ(saved_file(dir), local);
        const std::string out = peer.output();
        if (c.transport == Transport::TELNET) {
            std::string offer;
            TelnetState fresh;
            telnet_start(fresh, offer);
            EXPECT_EQ(out.rfind(offer, 0), 0u) << "the negotiation first";
        }
        EXPECT_EQ(out.find("\x1b[?2004h") != std::string::npos, !c.bbs) << "bracketed paste on for xterm";
        EXPECT_EQ(out.find("\x1b[?2004l") != std::string::npos, !c.bbs) << "and off at the end";
    }
}

// A telnet peer that answers what it is asked: its terminal type picks the
// profile (where it is auto), its window size is believed and no size probe
// is sent; a peer that answers nothing gets the first frame after
// TELNET_ANSWER_MS, probed.
TEST(Links, ATelnetPeersTerminalTypeAndWindowSize) {
    using namespace std::string_literals;
    const std::string ttype_send = "\xff\xfa\x18\x01\xff\xf0"s;
    const auto naws = [](int cols, int rows) {
        return "\xff\xfb\x1f\xff\xfa\x1f"s + '\0' + static_cast<char>(cols) + '\0' + static_cast<char>(rows) +
               "\xff\xf0"s;
    };
    const auto is = [](const std::string& type) { return "\xff\xfa\x18"s + '\0' + type + "\xff\xf0"s; };
    struct Case {
        const char* what;
        std::string answer;  // after WILL TTYPE, once SB TTYPE SEND came
        std::string size;    // the window size told (with WILL NAWS), or WONT NAWS
        bool bbs;            // drawn in ansi-bbs, code page 437
        const char* told;    // the too-small message's size, or nullptr
    };
    const Case cases[] = {
        // what                  answer         size                  bbs    told
        {"ANSI, 80x25",          is("ANSI"),    naws(80, 25),         true,  nullptr},
        {"xterm-256color, 60x20", is("XTERM-256COLOR"), naws(60, 20), false, "60x20"},
        {"a BBS terminal, no size", is("syncterm"), "\xff\xfc\x1f"s, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Link link = socket_pair();
        TerminalSettings t = remote(Transport::TELNET, link);
        t.emulation_auto = t.charset_auto = true;
        t.bbs_terminal = [](std::string_view type) { return type == "ansi" || type == "syncterm"; };
        Peer peer(link.peer_to, link.peer_from);
        std::unique_ptr<LinkTerminal> tty;
        ASSERT_FALSE(LinkTerminal::open(t, tty));
        ASSERT_TRUE(peer.wait_for_text("\xff\xfd\x18\xff\xfd\x1f"s)) << "DO TTYPE, DO NAWS";
        peer.type("\xff\xfb\x18"s);
        Screen s{};
        tty->present(s.data(), CursorState{1, 1, false});
        // The type is asked for once the peer agrees to tell it.
        std::thread answer([&] {
            if (peer.wait_for_text(ttype_send)) peer.type(c.answer + c.size + (c.told ? "\x03" : "k"));
        });
        const auto from = Clock::now();
        if (c.told) {
            // Too small: keys are dropped, Ctrl-C leaves.
            try {
                tty->key();
                ADD_FAILURE() << "key() returned";
            } catch (const TerminalClosed& e) {
                EXPECT_EQ(e.status, 130);
            }
        } else {
            EXPECT_EQ(tty->key(), 'k');
        }
        answer.join();
        EXPECT_LT(seconds_since(from), 0.9) << "no wait for a peer that answered";
        tty->present(s.data(), CursorState{1, 1, false});
        ASSERT_TRUE(peer.wait_for_text(c.told ? "or press Ctrl-C" : "\x1b[2J"));
        const std::string out = peer.output();
        EXPECT_EQ(out.find("\x1b[6n"), std::string::npos) << "no size probe";
        EXPECT_EQ(out.find("\x1b[?2004h") != std::string::npos, !c.bbs) << "bracketed paste for xterm only";
        if (c.told) {
            EXPECT_NE(out.find(std::string("this one is ") + c.told + "."), std::string::npos);
        }
    }
    // A peer that answers nothing.
    Link link = socket_pair();
    Peer peer(link.peer_to, link.peer_from);
    TerminalSettings t = remote(Transport::TELNET, link);
    t.probe_size = true;
    std::unique_ptr<LinkTerminal> tty;
    ASSERT_FALSE(LinkTerminal::open(t, tty));
    const auto from = Clock::now();
    Screen s{};
    tty->present(s.data(), CursorState{1, 1, false});
    std::thread later([&] {
        if (peer.wait_for_text("\x1b[2J")) peer.type("q");
    });
    EXPECT_EQ(tty->key(), 'q');
    later.join();
    EXPECT_NEAR(seconds_since(from), TELNET_ANSWER_MS / 1000.0, 0.3);
    EXPECT_NE(peer.output().find("\x1b[6n"), std::string::npos) << "probed";
}

// An arrow key split after its Esc, 60 or 250 ms apart, is still the arrow
// on a remote link, not a lone Esc.
TEST(Links, ASplitArrowIsAnArrowNotAnEsc) {
    struct Case {
        Transport transport;
        int gap_ms;
    };
    const Case cases[] = {
        // transport          gap
        {Transport::STREAM,   60},
        {Transport::STREAM,   250},
        {Transport::TELNET,   60},
        {Transport::TELNET,   250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.gap_ms) + " ms" + (c.transport == Transport::TELNET ? " telnet" : ""));
        Link link = socket_pair();
        std::unique_ptr<LinkTerminal> tty;
        ASSERT_FALSE(LinkTerminal::open(remote(c.transport, link), tty));
        Peer peer(link.peer_to, link.peer_from);
        // The gap is the stimulus: the sender waits it out between its writes.
        std::thread sender([&] {
            peer.type("\x1b");
            std::this_thread::sleep_for(std::chrono::milliseconds(c.gap_ms));
            peer.type("[B");
            peer.type("\x1b");  // and a lone Esc after it
        });
        EXPECT_EQ(tty->key(), 0);
        EXPECT_EQ(tty->key(), 80);
        const auto esc_from = Clock::now();
        EXPECT_EQ(tty->key(), 27);
        EXPECT_LT(seconds_since(esc_from), 1.0);
        sender.join();
    }
}

// The size probe on a stream: its answer is taken out of the input (split
// or not, with keys before and after it), and a smaller size shows the
// message instead of the screen; one that answers larger leaves 80x25.
TEST(Links, TheSizeProbesAnswerIsNoKeyAndASmallerSizeIsTold) {
    struct Case {
        const char* what;
        Emulation emulation;
        std::vector<std::string> writes;
        std::vector<int> keys;  // the codes that come out, up to Ctrl-C's end
        bool small;             // and, in xterm emulation, asked to resize once
    };
    const Case cases[] = {
        // what                 emulation            writes                         keys        small
        {"larger",              Emulation::XTERM,    {"a\x1b[50;132R", "b"},        {'a', 'b'}, false},
        {"split, exact",        Emulation::XTERM,    {"\x1b[2", "5;80", "Rc"},      {'c'},      false},
        {"smaller",             Emulation::XTERM,    {"\x1b[24;80R", "xy\r"},       {},         true},
        {"smaller, ansi-bbs",   Emulation::ANSI_BBS, {"\x1b[24;80R", "xy\r"},       {},         true},
    };
    const std::string frame_text = "PROBED";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Link link = socket_pair();
        TerminalSettings t = remote(Transport::STREAM, link);
        t.probe_size = true;
        t.profile.emulation = c.emulation;
        std::unique_ptr<LinkTerminal> tty;
        ASSERT_FALSE(LinkTerminal::open(t, tty));
        Peer peer(link.peer_to, link.peer_from);
        Screen s{};
        for (int i = 0; i < 4000; i += 2) {
            s[i] = ' ';
            s[i + 1] = 0x07;
        }
        for (std::size_t i = 0; i < frame_text.size(); ++i) s[2 * i] = static_cast<std::uint8_t>(frame_text[i]);
        tty->present(s.data(), CursorState{1, 1, false});
        ASSERT_TRUE(peer.wait_for_text("\x1b[6n"));
        EXPECT_LT(peer.output().find("\x1b[6n"), peer.output().find(frame_text)) << "the probe before the frame";
        for (const std::string& w : c.writes) {
            peer.type(w);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));  // separate reads
        }
        for (const int code : c.keys) EXPECT_EQ(tty->key(), code);
        if (c.small) {
            peer.type("\x03");
            try {
                tty->key();
                ADD_FAILURE() << "key() returned";
            } catch (const TerminalClosed& e) {
                EXPECT_EQ(e.status, 130);
            }
            EXPECT_TRUE(peer.wait_for_text("this one is 80x24."));
            const bool asked = peer.output().find("\x1b[8;25;80t") != std::string::npos;
            EXPECT_EQ(asked, c.emulation == Emulation::XTERM) << "a resize request only to xterm";
        } else {
            EXPECT_EQ(peer.output().find("needs a terminal"), std::string::npos);
        }
    }
}

// What a link is set up with and given back, by emulation: bracketed paste
// for xterm, line wrap off for ANSI-BBS; each undone at the end.
TEST(Links, SetUpAndGiveBackByEmulation) {
    struct Case {
        Emulation emulation;
        const char* set_up;
        const char* given_back;
        const char* never;
    };
    const Case cases[] = {
        // emulation            set up          given back      never sent
        {Emulation::XTERM,      "\x1b[?2004h",  "\x1b[?2004l",  "\x1b[?7l"},
        {Emulation::ANSI_BBS,   "\x1b[?7l",     "\x1b[?7h",     "\x1b[?2004h"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set_up);
        Link link = socket_pair();
        TerminalSettings t = remote(Transport::STREAM, link);
        t.profile.emulation = c.emulation;
        Peer peer(link.peer_to, link.peer_from);
        {
            std::unique_ptr<LinkTerminal> tty;
            ASSERT_FALSE(LinkTerminal::open(t, tty));
            Screen s{};
            tty->present(s.data(), CursorState{1, 1, false});
            ASSERT_TRUE(peer.wait_for_text("\x1b[2J"));
            const std::string first = peer.output();
            EXPECT_LT(first.find(c.set_up), first.find("\x1b[2J")) << "set up before the first frame's clear";
        }
        ASSERT_TRUE(peer.wait_for_text(c.given_back));
        EXPECT_EQ(peer.output().find(c.never), std::string::npos);
    }
}

// The time limits: the note on the last row, the process gone about three
// seconds later with status 3, the general form's record saved whole.
TEST(Links, ATimeLimitSaysSoAndEndsTheRunWithStatus3) {
    struct Case {
        const char* what;
        int idle_s;
        int time_left_s;
        const char* note;
    };
    const Case cases[] = {
        // what         idle  time left  note
        {"idle",        1,    0,         "No key for 1 second: the form closes."},
        {"time left",   0,    1,         "Your time is up: the form closes."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Link link = socket_pair();
        TerminalSettings t = remote(Transport::STREAM, link);
        t.idle_timeout_s = c.idle_s;
        t.time_left_s = c.time_left_s;
        const pid_t pid = start_run(t, dir.fd, {link.peer_to});
        link.close_program_ends();
        Peer peer(link.peer_to, link.peer_from);
        std::string keys = "\r";
        for (std::size_t i = 0; i < FORM_GEN.fields.size(); ++i) keys += "x\r";
        peer.type(keys);
        ASSERT_TRUE(peer.wait_for_text(c.note));
        const auto noted = Clock::now();
        EXPECT_EQ(exit_status(pid), 3);
        EXPECT_NEAR(seconds_since(noted), 3.0, 0.5);
        EXPECT_EQ(saved_file(dir).size(), 2000u) << "the general form's record, whole";
    }
}

// A hang-up ends the process within a second with 129: the far end closed
// (pipes, socket), or a far end that stopped reading while the program has
// more to send.  What was saved stays whole.
TEST(Links, AHangUpEndsTheProcessWithinASecondWith129) {
    struct Case {
        const char* what;
        Link (*make)();
        bool stop_reading;  // else: close the far end
    };
    const Case cases[] = {
        // what                      link          stop reading
        {"pipes closed",             pipes,        false},
        {"socket closed",            socket_pair,  false},
        {"socket not read",          socket_pair,  true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Link link = c.make();
        if (c.stop_reading) {
            const int small = 4096;
            setsockopt(link.program_out, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
            setsockopt(link.peer_from, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        }
        const pid_t pid = start_run(remote(Transport::STREAM, link), dir.fd, {link.peer_to, link.peer_from});
        link.close_program_ends();
        auto peer = std::make_unique<Peer>(link.peer_to, link.peer_from);
        std::string keys = "\r";
        for (std::size_t i = 0; i < FORM_GEN.fields.size(); ++i) keys += "x\r";
        peer->type(keys);
        // The role form on view: the general form is saved.
        ASSERT_TRUE(peer->wait_for([&](const std::string&) { return saved_file(dir).size() == 2000; }));
        Clock::time_point gone;
        if (c.stop_reading) {
            peer->stop();
            // Keys whose echo fills what the link holds, then more: each
            // write leaves the field another letter, so that however the
            // program takes them together, each read has a frame to send.
            const auto until = Clock::now() + TIME_LIMIT;
            for (int i = 0; i < 100000 && Clock::now() < until; ++i) {
                const std::string burst = std::string(60, '\x7f') + std::string(60, static_cast<char>('a' + i % 26));
                pollfd p{link.peer_to, POLLOUT, 0};
                if (poll(&p, 1, 100) <= 0) break;  // the program stopped reading too
                if (write(link.peer_to, burst.data(), burst.size()) <= 0) break;
            }
            // From here the program can send nothing more.
            gone = Clock::now();
        } else {
            peer->stop();
            gone = Clock::now();
            if (link.peer_to == link.peer_from) {
                shutdown(link.peer_to, SHUT_RDWR);
            } else {
                close(link.peer_to);
                std::erase(link.fds, link.peer_to);
            }
        }
        EXPECT_EQ(exit_status(pid, std::chrono::milliseconds(3000)), 129);
        EXPECT_LT(seconds_since(gone), 1.6);
        EXPECT_EQ(saved_file(dir).size(), 2000u);
    }
}

}  // namespace
