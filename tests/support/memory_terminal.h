// The test terminal: it plays back queued key codes, keeps the screen and
// cursor as they were when each key was asked for, and can act just before a
// given key is handed out.  When the queue runs out, key() throws
// TerminalClosed, so a run that waits for more input than a test gave fails
// loudly instead of hanging.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "console/screen.h"
#include "console/terminal.h"

class MemoryTerminal : public Terminal {
public:
    // The screen and cursor on view when a key was asked for.
    struct Frame {
        Screen video;
        CursorState cursor;
    };

    // Queues key codes as the console delivers them (extended keys as 0, scan).
    void queue(const std::vector<int>& codes) { pending_.insert(pending_.end(), codes.begin(), codes.end()); }
    // Queues every byte of `text` as one key code.
    void type(std::string_view text) {
        for (unsigned char c : text) pending_.push_back(c);
    }
    std::size_t keys_left() const { return pending_.size(); }

    // Runs `action` right before key number `index` (from 0) is handed out.
    void at_key(std::size_t index, std::function<void()> action);

    void present(const std::uint8_t* video, const CursorState& cursor) override;
    int key() override;
    void bell() override { ++bells; }

    // Row y of the screen last put on view, as UTF-8 glyphs.
    std::string row(int y) const;

    Screen video{};         // the screen last put on view
    CursorState cursor{};   // and its cursor
    int presents = 0;
    int bells = 0;
    std::vector<Frame> frames;  // one per key asked for, in order

private:
    std::deque<int> pending_;
    std::size_t action_index_ = 0;
    std::function<void()> action_;
};

// Row y of a screen (SCREEN_BYTES bytes) as its glyphs in UTF-8.
std::string screen_row(const std::uint8_t* video, int y);
