// SPDX-License-Identifier: MIT
#include "console/render.h"

void Renderer::invalidate() {
    term_ = PaintedTerminal{};
    visible_ = -1;
    underline_ = false;
}

void Renderer::frame(const std::uint8_t* video, const CursorState& cursor, std::string& out) {
    const EmulationTraits& t = traits(profile_.emulation);
    if (!cursor.visible && visible_ != 0) {
        out += "\x1b[?25l";
        visible_ = 0;
    }
    if (!term_.known && t.wrap_off) out += "\x1b[?7l";
    term_.larger = larger_;
    const CursorState* shown = cursor.visible ? &cursor : nullptr;
    paint(profile_, video, shown, term_, memory_, out);
    if (!cursor.visible) return;
    if (!underline_ && t.cursor_shape) {
        out += "\x1b[4 q";
        underline_ = true;
        shaped_ = true;
    }
    if (visible_ != 1) {
        out += "\x1b[?25h";
        visible_ = 1;
    }
}

std::string give_back_bytes(bool shaped, int last_row, const Profile& profile) {
    const EmulationTraits& t = traits(profile.emulation);
    std::string out = "\x1b[0m";
    if (t.wrap_off) out += "\x1b[?7h";
    if (shaped && t.cursor_shape) out += "\x1b[0 q";
    out += "\x1b[?25h";
    // Any row: a terminal may be taller than 99.  CR LF where a bare LF is
    // not to be relied on.
    out += "\x1b[" + std::to_string(last_row) + (t.vertical_moves ? "H\n" : "H\r\n");
    return out;
}

void Renderer::leave(std::string& out, int last_row) {
    out += give_back_bytes(shaped_, last_row, profile_);
    invalidate();
}
