// SPDX-License-Identifier: MIT
#include "link/link.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/io.h"

namespace {

// The names of the changes made to the link (UndoList), beside the mode's.
constexpr const char* NON_BLOCKING = "output non-blocking";
constexpr const char* INPUT_DISCARDED = "input discarded";
constexpr const char* SCREEN_GIVEN_BACK = "the screen given back";

bool same_device(int a, int b) {
    struct stat sa {};
    struct stat sb {};
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_rdev == sb.st_rdev;
}

// A TERMINAL link's terminals (standard input's, and the output's where it
// is another terminal) and their settings now, to be put back; none on
// other links.
Failure read_terminal_settings(LinkHold& h) {
    if (h.settings.transport != Transport::TERMINAL) return {};
    h.fds.push_back(h.settings.in_fd);
    if (!same_device(h.settings.in_fd, h.settings.out_fd)) h.fds.push_back(h.settings.out_fd);
    for (const int fd : h.fds) {
        termios t{};
        if (tcgetattr(fd, &t) != 0)
            return Failure(PROGRAM, std::string("the terminal's settings cannot be read: ") + std::strerror(errno));
        h.saved.push_back(t);
    }
    return {};
}

}  // namespace

Failure link_unusable(const TerminalSettings& t) {
    if (fcntl(t.in_fd, F_GETFL) < 0) return Failure(PROGRAM, "standard input is not open");
    if (fcntl(t.out_fd, F_GETFL) < 0) return Failure(PROGRAM, "standard output is not open");
    if (t.transport != Transport::TERMINAL) return {};
    if (!isatty(t.in_fd)) return Failure(PROGRAM, "standard input is not a terminal");
    if (!isatty(t.out_fd)) return Failure(PROGRAM, "standard output is not a terminal");
    return {};
}

Failure link_open(LinkHold& h, std::string_view screen_back) {
    if (Failure f = read_terminal_settings(h)) return f;
    h.out_flags = fcntl(h.settings.out_fd, F_GETFL);
    if (Failure f = signals_arm(h.wake_fd)) return Failure(PROGRAM, f.text);
    h.active = true;
    link_take_over(h, screen_back);
    if (h.settings.transport == Transport::TELNET) {
        std::string offer;
        telnet_start(h.telnet, offer);
        link_write(h, offer);
    }
    return {};
}

void link_take_over(LinkHold& h, std::string_view screen_back) {
    h.undo.clear();
    for (std::size_t i = 0; i < h.fds.size(); ++i) {
        h.undo.push_settings(h.mode.name, h.fds[i], h.saved[i]);
        const termios set = h.mode.from(h.saved[i]);
        tcsetattr(h.fds[i], TCSANOW, &set);
    }
    h.undo.push_flags(NON_BLOCKING, h.settings.out_fd, h.out_flags);
    fcntl(h.settings.out_fd, F_SETFL, h.out_flags | O_NONBLOCK);
    if (h.settings.transport == Transport::TERMINAL) h.undo.push_flush(INPUT_DISCARDED, h.settings.in_fd);
    if (!screen_back.empty()) h.undo.push_bytes(SCREEN_GIVEN_BACK, h.settings.out_fd, screen_back);
    signals_guard(&h.undo);
}

void link_set_screen_back(LinkHold& h, std::string_view bytes) {
    h.undo.set_bytes(SCREEN_GIVEN_BACK, bytes);
    signals_guard(&h.undo);
}

void link_give_back(LinkHold& h) {
    if (!h.active) return;
    signals_guard(nullptr);
    h.undo.replay(false);
    h.active = false;
}

bool link_write(LinkHold& h, std::string_view bytes) {
    if (!h.hung_up && !bytes.empty() && write_link(h.settings.out_fd, bytes, WRITE_STALL_MS) != 0) h.hung_up = true;
    return !h.hung_up;
}

bool link_send(LinkHold& h, std::string_view bytes) {
    if (h.settings.transport != Transport::TELNET) return link_write(h, bytes);
    std::string wire;
    telnet_output(bytes, wire);
    return link_write(h, wire);
}
