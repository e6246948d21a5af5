#include "console/memory_terminal.h"

#include <algorithm>

#include "console/cp437.h"

void MemoryTerminal::present(const std::uint8_t* screen, const CursorState& where) {
    std::copy(screen, screen + video.size(), video.begin());
    cursor = where;
    ++presents;
}

int MemoryTerminal::key() {
    if (pending_.empty()) throw TerminalClosed("the scripted keys ran out", 99);
    const int c = pending_.front();
    pending_.pop_front();
    return c;
}

std::string MemoryTerminal::row(int y) const { return screen_row(video.data(), y); }

std::string screen_row(const std::uint8_t* video, int y) {
    std::string out;
    for (int x = 0; x < 80; ++x) append_glyph(out, video[((y - 1) * 80 + x) * 2]);
    return out;
}
