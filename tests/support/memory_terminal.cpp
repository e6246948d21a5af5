#include "support/memory_terminal.h"

#include <algorithm>
#include <utility>

#include "console/cp437.h"

void MemoryTerminal::at_key(std::size_t index, std::function<void()> action) {
    action_index_ = index;
    action_ = std::move(action);
}

void MemoryTerminal::present(const std::uint8_t* screen, const CursorState& where) {
    std::copy(screen, screen + video.size(), video.begin());
    cursor = where;
    ++presents;
}

int MemoryTerminal::key() {
    frames.push_back(Frame{video, cursor});
    if (action_ && frames.size() - 1 == action_index_) action_();
    if (pending_.empty()) throw TerminalClosed("the scripted keys ran out", 99);
    const int c = pending_.front();
    pending_.pop_front();
    return c;
}

std::string MemoryTerminal::row(int y) const { return screen_row(video.data(), y); }

std::string screen_row(const std::uint8_t* video, int y) {
    std::string out;
    for (int x = 1; x <= SCREEN_COLS; ++x) append_glyph(out, char_at(video, x, y));
    return out;
}
