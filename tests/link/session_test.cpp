// SPDX-License-Identifier: MIT
// The link session's rules, fed events and times, with no terminal: the size
// probe, the too-small message, the time limits, a telnet peer's answers,
// one draw per input.
#include "link/session.h"

#include <gtest/gtest.h>

#include "support/screen_model.h"

#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::int64_t QUIET = 300;  // a remote link's Esc quiet

Screen blank_screen(char mark = ' ') {
    Screen s;
    for (int i = 0; i < SCREEN_BYTES; i += 2) {
        s[i] = ' ';
        s[i + 1] = 0x07;
    }
    s[0] = static_cast<std::uint8_t>(mark);
    return s;
}

SessionSettings remote(bool probe) {
    SessionSettings t;
    t.keys.esc_quiet_ms = QUIET;
    t.probe_size = probe;
    return t;
}

// A session with its first frame shown at time 0; what it sends is kept.
struct Shown {
    explicit Shown(const SessionSettings& settings) : session(settings, 0) {
        const Screen s = blank_screen();
        session.frame(s.data(), CursorState{1, 1, false});
        session.output(sent);
    }
    // Bytes at `at`, then the keys that came out.
    std::vector<int> type(const std::string& bytes, std::int64_t at) {
        session.input(bytes, at);
        return keys();
    }
    std::vector<int> keys() {
        std::vector<int> k;
        while (session.has_key()) k.push_back(session.next_key());
        return k;
    }
    std::string output() {
        std::string out;
        session.output(out);
        sent += out;
        return out;
    }
    LinkSession session;
    std::string sent;
};

// The size probe: sent with the first frame; its answer, whole or torn,
// sizes the screen and is no key; after its window, or with no probe out, a
// report is no size; one quiet for a bare Esc, probe or not.
TEST(Session, TheSizeProbeAndItsAnswer) {
    struct Piece {
        std::string bytes;
        std::int64_t at;
    };
    struct Case {
        const char* what;
        bool probe;
        std::vector<Piece> pieces;
        std::vector<int> keys;  // the keys, once the quiet after the last piece passed
        bool small;
    };
    const Case cases[] = {
        // what                          probe  pieces                                          keys           small
        {"smaller: the message",         true,  {{"\x1b[24;80R", 50}},                          {},            true},
        {"larger, keys around it",       true,  {{"a\x1b[50;132Rb", 50}},                       {'a', 'b'},    false},
        {"torn within the quiet",        true,  {{"\x1b[2", 50}, {"4;8", 200}, {"0R", 450}},     {},            true},
        {"torn past the quiet: dropped", true,  {{"\x1b[24", 50}, {";80R", 50 + QUIET + 1}},     {';', '8', '0', 'R'}, false},
        {"after the window: no size",    true,  {{"\x1b[24;80R", PROBE_WINDOW_MS + 10}},         {},            false},
        {"after the window, row 1: F3",  true,  {{"\x1b[1;5R", PROBE_WINDOW_MS + 10}},           {0, 61},       false},
        {"no probe: no size",            false, {{"\x1b[24;80R", 50}},                          {},            false},
        {"a bare Esc, probe out",        true,  {{"\x1b", 50}},                                 {27},          false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Shown run(remote(c.probe));
        const std::size_t probe_at = run.sent.find(SIZE_PROBE);
        EXPECT_EQ(probe_at != std::string::npos, c.probe);
        if (c.probe) {
            EXPECT_LT(probe_at, run.sent.find("\x1b[2J")) << "the probe before the frame";
        }
        std::vector<int> keys;
        for (const Piece& p : c.pieces) {
            run.session.tick(p.at);
            for (const int k : run.keys()) keys.push_back(k);
            for (const int k : run.type(p.bytes, p.at)) keys.push_back(k);
        }
        // A key still in the decoder is settled exactly one quiet after the
        // last byte, never later.
        const std::int64_t last = c.pieces.back().at;
        const std::int64_t due = run.session.deadline();
        if (due >= 0 && due < last + QUIET + 1) {
            EXPECT_EQ(due, last + QUIET);
            run.session.tick(due);
        }
        for (const int k : run.keys()) keys.push_back(k);
        EXPECT_EQ(keys, c.keys);
        EXPECT_EQ(run.session.too_small(), c.small);
        const std::string out = run.output();
        EXPECT_EQ(out.find("talapply needs a terminal of 80x25; this one is 80x24.") != std::string::npos, c.small);
    }
}

// While too small: keys dropped, Ctrl-C ends with 130, xterm asked once to
// resize; grown again: the screen drawn whole and a key held in the decoder
// dropped.  On a probed link the probe is sent again each window.
TEST(Session, TooSmall) {
    struct Case {
        const char* what;
        Emulation emulation;
        bool asked;
    };
    const Case cases[] = {
        // what       emulation            asked to resize
        {"xterm",     Emulation::XTERM,    true},
        {"ansi-bbs",  Emulation::ANSI_BBS, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SessionSettings t = remote(false);
        t.profile.emulation = c.emulation;
        LinkSession session(t, 0);
        session.told_size(60, 20);
        const Screen s = blank_screen();
        session.frame(s.data(), CursorState{1, 1, false});
        std::string out;
        session.output(out);
        EXPECT_NE(out.find("this one is 60x20."), std::string::npos);
        EXPECT_EQ(out.find("\x1b[8;25;80t") != std::string::npos, c.asked);
        session.input("x\r\x1b[B", 10);
        EXPECT_FALSE(session.has_key());
        // Grown and small again: no second request.
        session.told_size(80, 25);
        out.clear();
        session.output(out);
        EXPECT_EQ(session.pending().draw, Decisions::Draw::NONE);
        EXPECT_NE(out.find("\x1b[2J"), std::string::npos) << "drawn whole";
        session.told_size(60, 20);
        out.clear();
        session.output(out);
        EXPECT_EQ(out.find("\x1b[8;25;80t"), std::string::npos);
        // An Esc held in the decoder when the screen comes back is dropped.
        session.input("\x1b", 20);
        session.told_size(80, 25);
        session.tick(20 + QUIET);
        EXPECT_FALSE(session.has_key());
        session.told_size(60, 20);
        session.input("\x03", 30 + QUIET);
        EXPECT_TRUE(session.ended());
        EXPECT_EQ(session.status(), STATUS_INTERRUPTED);
    }
    // A probed link that answered small asks again each window.
    Shown run(remote(true));
    run.type("\x1b[24;80R", 10);
    ASSERT_TRUE(run.session.too_small());
    run.output();
    for (int window = 1; window <= 2; ++window) {
        run.session.tick(run.session.deadline());
        EXPECT_TRUE(run.session.pending().probe) << "window " << window;
        run.output();
    }
}

// The time limits' rules alone: when each warns and ends, what a key and
// activity do.  Each step is a tick, a key or activity at its time, then the
// warning, the note and the next deadline as they are after it.
TEST(TimeLimits, WarnOnceThenEnd) {
    struct Step {
        std::int64_t at;
        char what;  // 't' tick, 'k' key, 'a' activity
        const char* warning;
        const char* note;
        std::int64_t due;
    };
    struct Case {
        const char* what;
        int idle_s;
        int time_left_s;
        std::vector<Step> steps;
    };
    const char* idle_10 = "The form closes in 5 seconds without a key: press any key to stay.";
    const char* idle_5m = "The form closes in 1 minute without a key: press any key to stay.";
    const char* left_1m = "Your time is nearly up: the form closes in 1 minute.";
    const char* left_15 = "Your time is nearly up: the form closes in 15 seconds.";
    const char* closed_10 = "No key for 10 seconds: the form closes.";
    const Case cases[] = {
        // what / idle / left / steps: at, what, warning, note, due
        {"idle 10 s: the warning at half, the end at the limit", 10, 0,
         {{4999, 't', "", "", 5000}, {5000, 't', idle_10, "", 10000}, {9999, 't', idle_10, "", 10000},
          {10000, 't', "", closed_10, -1}}},
        {"a key takes the warning back and starts the limit again", 10, 0,
         {{5000, 't', idle_10, "", 10000}, {6000, 'k', "", "", 11000}, {11000, 't', idle_10, "", 16000},
          {16000, 't', "", closed_10, -1}}},
        {"a key with no warning shown is no activity", 10, 0,
         {{3000, 'k', "", "", 5000}, {5000, 't', idle_10, "", 10000}}},
        {"activity before the warning puts it off", 10, 0,
         {{4000, 'a', "", "", 9000}, {8999, 't', "", "", 9000}, {9000, 't', idle_10, "", 14000}}},
        {"activity takes a warning back too", 10, 0,
         {{5000, 't', idle_10, "", 10000}, {5500, 'a', "", "", 10500}}},
        {"idle 5 minutes: a minute before", 300, 0,
         {{239999, 't', "", "", 240000}, {240000, 't', idle_5m, "", 300000},
          {300000, 't', "", "No key for 5 minutes: the form closes.", -1}}},
        {"time left: once, a minute before, never again", 0, 600,
         {{540000, 't', left_1m, "", 600000}, {541000, 'k', "", "", 600000}, {599999, 't', "", "", 600000},
          {600000, 't', "", TIME_UP_NOTE, -1}}},
        {"time left 30 s: at half", 0, 30, {{15000, 't', left_15, "", 30000}}},
        {"both at once: the idle limit's note", 10, 10, {{10000, 't', "", closed_10, -1}}},
        {"the time left's warning takes the idle's place", 100, 120,
         {{50000, 't', "The form closes in 50 seconds without a key: press any key to stay.", "", 60000},
          {60000, 't', left_1m, "", 100000}}},
        {"after the end nothing counts", 10, 0,
         {{10000, 't', "", closed_10, -1}, {10001, 'a', "", closed_10, -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TimeLimits limits(c.idle_s, c.time_left_s, 0);
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.at);
            if (step.what == 't') limits.tick(step.at);
            if (step.what == 'k') limits.key(step.at);
            if (step.what == 'a') limits.activity(step.at);
            EXPECT_EQ(limits.warning(), step.warning);
            EXPECT_EQ(limits.note(), step.note);
            EXPECT_EQ(limits.deadline(), step.due);
        }
    }
}

// The time limits: a warning on the last row, then the note there, the end
// CLOSING_NOTE_MS later with 3, keys dropped meanwhile.  Only a frame that
// changed (input the form acted on) starts the idle limit again; bytes that
// change nothing do not.
TEST(Session, TimeLimits) {
    struct Event {
        std::int64_t at;
        const char* bytes;  // input, or nullptr
        bool changes;       // a frame that differs follows it
    };
    struct Case {
        const char* what;
        int idle_s;
        int time_left_s;
        std::vector<Event> events;
        std::int64_t warned;  // when the warning shows
        std::int64_t noted;   // when the note shows
        const char* note;
    };
    const Case cases[] = {
        // what                        idle  left  events                                  warned  noted   note
        {"idle, nothing typed",        1,    0,    {},                                     500,    1000,   "No key for 1 second: the form closes."},
        {"idle after the last act",    1,    0,    {{600, "a", true}},                     1100,   1600,   "No key for 1 second: the form closes."},
        {"NULs and Escs do not count", 2,    0,    {{300, "\0", false}, {600, "\x1b", false}, {900, "\x1b[200~\x1b[201~", false}},
                                                                                           1000,   2000,   "No key for 2 seconds: the form closes."},
        {"minutes",                    120,  0,    {},                                     60000,  120000, "No key for 2 minutes: the form closes."},
        {"time left, acting or not",   0,    2,    {{600, "a", true}, {900, "b", true}},   1000,   2000,   "Your time is up: the form closes."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SessionSettings t = remote(false);
        t.idle_timeout_s = c.idle_s;
        t.time_left_s = c.time_left_s;
        Shown run(t);
        char mark = ' ';  // the first frame's
        for (const Event& e : c.events) {
            run.session.tick(e.at);
            run.session.input(std::string(e.bytes, e.bytes[0] == 0 ? 1 : std::char_traits<char>::length(e.bytes)),
                              e.at);
            run.keys();
            const Screen s = blank_screen(e.changes ? mark = static_cast<char>('A' + e.at % 26) : mark);
            run.session.frame(s.data(), CursorState{1, 1, false});
            run.output();
        }
        EXPECT_EQ(run.session.deadline(), c.warned);
        run.session.tick(c.warned);
        EXPECT_NE(run.session.warning(), "");
        EXPECT_NE(run.output().find(run.session.warning()), std::string::npos) << "on the last row";
        EXPECT_EQ(run.session.deadline(), c.noted);
        run.session.tick(c.noted - 1);
        EXPECT_EQ(run.session.note(), "");
        run.session.tick(c.noted);
        EXPECT_EQ(run.session.note(), c.note);
        EXPECT_NE(run.output().find(c.note), std::string::npos) << "on the last row";
        EXPECT_TRUE(run.type("q", c.noted + 1).empty()) << "keys dropped";
        EXPECT_EQ(run.session.deadline(), c.noted + CLOSING_NOTE_MS);
        run.session.tick(c.noted + CLOSING_NOTE_MS);
        EXPECT_TRUE(run.session.ended());
        EXPECT_EQ(run.session.status(), STATUS_TIME_UP);
    }
}

// The full screen's warning: on the last row with the cursor left in its
// field; the next key takes it back (the row as it was) and still reaches
// the form.
TEST(Session, AWarningOnTheLastRowAndAKeyTakesItBack) {
    SessionSettings t = remote(false);
    t.idle_timeout_s = 10;
    LinkSession session(t, 0);
    ScreenModel model(SCREEN_COLS, SCREEN_ROWS);
    Screen s = blank_screen();
    for (int x = 1; x <= 6; ++x) put_cell(s.data(), x, SCREEN_ROWS, static_cast<std::uint8_t>("status"[x - 1]), 0x07);
    const auto show = [&] {
        session.frame(s.data(), CursorState{5, 3, true});
        std::string out;
        session.output(out);
        model.feed(out);
    };
    show();
    const std::string blank(SCREEN_COLS, ' ');
    const std::string status = "status" + blank.substr(6);
    EXPECT_EQ(model.row(SCREEN_ROWS), status);
    session.tick(5000);
    show();
    const std::string warning = "The form closes in 5 seconds without a key: press any key to stay.";
    EXPECT_EQ(model.row(SCREEN_ROWS), warning + blank.substr(warning.size()));
    EXPECT_TRUE(model.cursor_visible);
    EXPECT_EQ(std::make_pair(model.x, model.y), std::make_pair(5, 3));
    session.input("x", 6000);
    ASSERT_TRUE(session.has_key());
    EXPECT_EQ(session.next_key(), 'x');
    put_cell(s.data(), 5, 3, 'x', 0x07);
    show();
    EXPECT_EQ(model.row(SCREEN_ROWS), status);
    EXPECT_EQ(model.row(3).substr(0, 6), "    x ");
    EXPECT_EQ(session.deadline(), 11000) << "the limit started again from the key";
    EXPECT_TRUE(model.faults.empty());
}

// Drawing: the keys of one input are all acted on, then drawn once, exactly
// as the frame at the input's end alone would be drawn; a frame put on view
// while keys wait is kept, and drawn when the run leaves with keys still
// waiting; bells rung meanwhile go out once.
TEST(Session, OneDrawPerInput) {
    struct Case {
        const char* what;
        std::vector<std::string> inputs;  // each read by itself, 10 ms apart
        int draws;                        // outputs that sent anything, before any leave
    };
    std::string arrows;
    for (int i = 0; i < 1000; ++i) arrows += "\x1b[A";
    const Case cases[] = {
        // what                             inputs                  draws
        {"1000 arrows, each a change",      {arrows},               1},
        {"typed, keys that do nothing",     {"abc..."},             1},
        {"two inputs: two draws",           {"abc", arrows},        2},
        {"bells among the keys: one bell",  {"a!b!c!"},             1},
        {"nothing changed: no draw",        {"....."},              0},
        {"left with keys waiting",          {"abq" + arrows},       0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The console of the test, driven as the link terminal drives it:
        // after each key the frame is put on view and sent if output is
        // due; with no key left, what is due is sent.  A letter is typed on
        // row 3, an arrow (0 and its scan code) turns a mark on row 2, '!'
        // rings the bell, '.' does nothing, 'q' leaves with a mark on row 4.
        Screen screen = blank_screen();
        int typed = 0;
        int turns = 0;
        bool scan_next = false;
        bool left = false;
        Shown run(remote(false));
        Shown once(remote(false));  // shown only the frame at each input's end
        for (Shown* shown : {&run, &once}) {
            shown->session.frame(screen.data(), CursorState{1, 3, true});
            shown->output();
        }
        int draws = 0;
        std::int64_t at = 0;
        for (const std::string& input : c.inputs) {
            at += 10;
            run.session.input(input, at);
            once.type(input, at);
            bool rang = false;
            while (!left && run.session.has_key()) {
                const int code = run.session.next_key();
                if (std::exchange(scan_next, false)) {
                    put_cell(screen.data(), 1, 2, static_cast<std::uint8_t>('A' + ++turns % 26), 0x07);
                } else if (code == 0) {
                    scan_next = true;
                } else if (code == '!') {
                    run.session.bell();
                    rang = true;
                } else if (code == 'q') {
                    put_cell(screen.data(), 1, 4, 'Q', 0x07);
                    left = true;
                } else if (code != '.') {
                    put_cell(screen.data(), ++typed, 3, static_cast<std::uint8_t>(code), 0x07);
                }
                run.session.frame(screen.data(), CursorState{typed + 1, 3, true});
                if (!left && run.session.output_due()) draws += !run.output().empty();
            }
            if (rang) once.session.bell();
            once.session.frame(screen.data(), CursorState{typed + 1, 3, true});
            if (left) break;
            draws += !run.output().empty();
            once.output();
        }
        if (left) {
            run.session.leave(run.sent);
            once.session.leave(once.sent);
        }
        EXPECT_EQ(draws, c.draws);
        EXPECT_EQ(run.sent, once.sent);
    }
}

// A telnet peer: nothing is sent until it has answered or the wait is over;
// a size it tells is believed and no probe goes out; a terminal type learnt
// before the first frame sets the profile the frame is drawn in.
TEST(Session, ATelnetPeersAnswers) {
    SessionSettings t = remote(true);
    t.await_peer_ms = 1000;
    t.paste = true;
    {
        LinkSession session(t, 0);
        const Screen s = blank_screen();
        session.frame(s.data(), CursorState{1, 1, false});
        std::string out;
        session.output(out);
        EXPECT_EQ(out, "") << "nothing before the peer answered";
        EXPECT_EQ(session.deadline(), 1000);
        session.tick(1000);
        session.output(out);
        EXPECT_NE(out.find(SIZE_PROBE), std::string::npos) << "the wait over: probed";
        EXPECT_NE(out.find("\x1b[?2004h"), std::string::npos);
    }
    {
        LinkSession session(t, 0);
        const Screen s = blank_screen();
        session.frame(s.data(), CursorState{1, 1, false});
        session.use_profile(Profile{Emulation::ANSI_BBS, Charset::CP437, false}, true, false);
        session.peer_size(70, 30);
        session.peer_settled(40);
        std::string out;
        session.output(out);
        EXPECT_EQ(out.find(SIZE_PROBE), std::string::npos) << "the size told: no probe";
        EXPECT_NE(out.find("this one is 70x30."), std::string::npos);
        EXPECT_EQ(out.find("\x1b[?2004h"), std::string::npos) << "no bracketed paste for ansi-bbs";
        EXPECT_EQ(out.find("\x1b[8;25;80t"), std::string::npos) << "no resize request for ansi-bbs";
        session.peer_size(80, 25);
        out.clear();
        session.output(out);
        EXPECT_NE(out.find("\x1b[?7l"), std::string::npos) << "line wrap off for ansi-bbs";
        session.input("\x1b[24;80R", 50);
        EXPECT_FALSE(session.too_small()) << "a report no longer sizes";
    }
}

// A telnet peer too small for the screen is asked to resize only on xterm,
// whichever of its size (NAWS) and its terminal type (TTYPE, which takes a
// second round trip, so usually the later) comes first.
TEST(Session, ATelnetPeerTooSmallIsAskedToResizeOnXtermOnly) {
    struct Case {
        const char* what;
        bool size_first;
        Emulation emulation;
        bool asked;
    };
    const Case cases[] = {
        // what                 size first  emulation            asked to resize
        {"size, then xterm",    true,       Emulation::XTERM,    true},
        {"size, then ansi-bbs", true,       Emulation::ANSI_BBS, false},
        {"xterm, then size",    false,      Emulation::XTERM,    true},
        {"ansi-bbs, then size", false,      Emulation::ANSI_BBS, false},
    };
    for (const Case& c : cases)
        for (const Emulation assumed : {Emulation::XTERM, Emulation::ANSI_BBS}) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(assumed == Emulation::XTERM ? "xterm assumed before the type" : "ansi-bbs assumed before the type");
            SessionSettings t = remote(true);
            t.profile.emulation = assumed;
            t.await_peer_ms = 1000;
            LinkSession session(t, 0);
            const Screen s = blank_screen();
            session.frame(s.data(), CursorState{1, 1, false});
            const Profile profile{c.emulation, Charset::CP437, false};
            if (!c.size_first) session.use_profile(profile, true, false);
            session.peer_size(70, 30);
            if (c.size_first) session.use_profile(profile, true, false);
            session.peer_settled(40);
            std::string out;
            session.output(out);
            EXPECT_NE(out.find("this one is 70x30."), std::string::npos);
            EXPECT_EQ(out.find("\x1b[8;25;80t") != std::string::npos, c.asked);
        }
}

}  // namespace
