// SPDX-License-Identifier: MIT
// What the two links share: the link's settings, and holding it: the link
// terminal (link/tty.h) and the line-by-line link (link/lines.h) each keep a LinkHold,
// the state of the link from before it was taken over, the changes made to
// it, the signals' wake pipe and the writes.
//
// Taking over makes each change with its undo pushed on one list (link/
// signals.h), which the crash handler is given and a leave and a stop
// replay: the terminals' mode (the link's own: raw for the full screen,
// keys one by one with the signal keys for lines; a terminal only), output non-blocking, the input
// waiting discarded (a terminal only: nothing typed or pasted reaches the
// shell) and, on a link with a screen, the bytes that give the screen back.
#pragma once

#include <termios.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "console/keys.h"
#include "console/profile.h"
#include "link/signals.h"
#include "link/telnet.h"

// The program the links run, as their failures and messages name it.
inline constexpr const char* PROGRAM = "talapply";

enum class Transport {
    TERMINAL,  // a terminal (pty): termios raw mode, size from TIOCGWINSZ and SIGWINCH
    STREAM,    // plain descriptors (pipes, a board's standard I/O, inetd): no termios
    TELNET,    // a raw telnet socket: STREAM plus the telnet filter (src/link/telnet.h)
};

struct TerminalSettings {
    Transport transport = Transport::TERMINAL;
    int in_fd = 0;
    int out_fd = 1;
    Profile profile{};             // emulation x charset (+REP)
    KeyOptions keys{};             // Esc quiet, cp437 input
    int idle_timeout_s = 0;        // 0: no idle limit
    std::int64_t time_left_s = 0;  // 0: no limit (a drop file's time left)
    bool probe_size = false;       // door and stream modes: 80x25 unless a size probe answers smaller
    // TELNET: the far end's terminal type, where it tells one, picks the
    // emulation and the charset (each where `auto`), as TERM does: ANSI-BBS
    // and code page 437 when `bbs_terminal` says so, else xterm and UTF-8.
    bool emulation_auto = false;
    bool charset_auto = false;
    bool (*bbs_terminal)(std::string_view type) = nullptr;
};

// Output that cannot progress for this long counts as a hang-up.
inline constexpr std::int64_t WRITE_STALL_MS = 1000;

// The mode a link sets on its terminals while it holds them.
struct TerminalMode {
    const char* name;                   // the change, as the undo list names it
    termios (*from)(termios before);    // the settings it sets, made from those before
};

struct LinkHold {
    LinkHold(const TerminalSettings& s, TerminalMode m) : settings(s), mode(m) {}

    TerminalSettings settings;
    TerminalMode mode;
    // TERMINAL: the terminals whose settings are changed (the output's too
    // when it is another terminal than the input's), and their settings
    // before.
    std::vector<int> fds;
    std::vector<termios> saved;
    int out_flags = 0;     // out_fd's file status flags before (O_NONBLOCK set while ours)
    UndoList undo;         // the changes made while the link is ours
    bool active = false;   // the link is ours: taken over
    bool hung_up = false;  // the link is gone: nothing more is written to it

    int wake_fd = -1;        // readable when a signal was recorded
    SignalsPending pending;  // taken from the handlers, not yet acted on

    TelnetState telnet;  // TELNET: the telnet layer's state
};

// Why a link on `settings` cannot be used (a descriptor not open; on a
// TERMINAL one that is not a terminal), or no failure.
Failure link_unusable(const TerminalSettings& settings);

// Takes the link of `hold.settings` over: the terminals' settings and the
// output's flags read as they are, the signals armed, the link taken over
// (link_take_over, `screen_back` as there) and, on a telnet link, the
// telnet layer's offer sent.  Fails, with nothing sent and nothing changed,
// when a terminal's settings cannot be read or the signals cannot be armed.
// The caller has asked link_unusable first.
Failure link_open(LinkHold& hold, std::string_view screen_back);

// Makes each change with its undo pushed, then gives the crash handler the
// list.  `screen_back`, where not empty, is what gives the link's screen
// back after a crash.
void link_take_over(LinkHold& hold, std::string_view screen_back);

// What gives the screen back after a crash becomes `bytes`.
void link_set_screen_back(LinkHold& hold, std::string_view bytes);

// Gives the link back, where it is held: the crash handler's list taken
// back, then every change undone, the last made first.
void link_give_back(LinkHold& hold);

// Writes `bytes` as they are onto the link; a failure marks it hung up.
// False when the link is hung up, by this write or before.
bool link_write(LinkHold& hold, std::string_view bytes);

// Writes screen bytes: through the telnet layer on a telnet link; as
// link_write.
bool link_send(LinkHold& hold, std::string_view bytes);
