// An in-memory terminal for tests: it plays back scripted keys and keeps what
// was last put on view.  When the script runs out, key() throws
// TerminalClosed, so a run that waits for more input than a test gave fails
// loudly instead of hanging.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string>
#include <string_view>

#include "console/terminal.h"

class MemoryTerminal : public Terminal {
public:
    MemoryTerminal() = default;

    // Queues key codes as the console delivers them (extended keys as 0, scan).
    void keys(std::initializer_list<int> codes) { pending_.insert(pending_.end(), codes); }
    // Queues every byte of `text` as one key code.
    void type(std::string_view text) {
        for (unsigned char c : text) pending_.push_back(c);
    }
    std::size_t keys_left() const { return pending_.size(); }

    void present(const std::uint8_t* video, const CursorState& cursor) override;
    int key() override;
    void bell() override { ++bells; }

    // The screen last put on view, as UTF-8 glyphs: one row (1-25) of 80 cells,
    // or the attribute byte of one cell.
    std::string row(int y) const;
    std::uint8_t attr(int x, int y) const { return video[((y - 1) * 80 + (x - 1)) * 2 + 1]; }

    std::array<std::uint8_t, 4000> video{};
    CursorState cursor{};
    int presents = 0;
    int bells = 0;

private:
    std::deque<int> pending_;
};

// Row y (1-25) of a 4000-byte screen as its 80 glyphs in UTF-8.
std::string screen_row(const std::uint8_t* video, int y);
