// What the application's tests share: a directory of their own, a terminal
// that keeps every screen a key was asked for on, and whole-screen checks.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/forms.h"
#include "app/run.h"
#include "console/memory_terminal.h"

using Screen = std::array<std::uint8_t, 4000>;

// A fresh directory under the system's temporary directory, removed with all
// it holds when the test ends.  `fd` is open on it for the run.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string path;
    int fd = -1;

    std::string at(std::string_view name) const { return path + "/" + std::string(name); }
    // The names in the directory, sorted.
    std::vector<std::string> names() const;
};

// The whole content of a file, or "<missing>" when it cannot be read.
std::string read_file(const std::string& path);
void write_file(const std::string& path, std::string_view content);
// Permission bits of a file (lstat), or -1.
int file_mode(const std::string& path);

// A MemoryTerminal that keeps the screen and cursor as they were when each key
// was asked for, and can act just before a given key is handed out.
class RecordingTerminal : public MemoryTerminal {
public:
    struct Frame {
        Screen video;
        CursorState cursor;
    };

    // Queues any list of key codes.
    void queue(const std::vector<int>& codes);
    // Runs `action` right before key number `index` (from 0) is handed out.
    void at_key(std::size_t index, std::function<void()> action);

    int key() override;

    std::vector<Frame> frames;

private:
    std::size_t hook_index_ = 0;
    std::function<void()> hook_;
};

// Runs the application on `term` with its file going into `dirfd`.
Failure run_on(RecordingTerminal& term, int dirfd, const RunSettings& settings = {});

// A screen image as a Screen, and text written onto one (bytes of code page
// 437, one per cell, from column `col` of row `row`).
Screen screen_of(const std::uint8_t* image);
void put_text(Screen& screen, int col, int row, std::string_view text, std::uint8_t attr);

// Row y (1-25) of a screen's attributes as hexadecimal pairs.
std::string attr_row(const std::uint8_t* video, int y);
// The 2000 character bytes of a screen, as a record.
std::string chars_of(const std::uint8_t* video);

// Compares two screens row by row, glyphs and attributes.
::testing::AssertionResult same_screen(const std::uint8_t* actual, const Screen& expected);

// Keys: n times Enter; the menu keys that choose `role` (Down, then Enter).
std::vector<int> enters(std::size_t n);
std::vector<int> choose(int role);
std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b);
// The bytes of `text` as key codes.
std::vector<int> typed(std::string_view text);

inline constexpr std::uint8_t TYPED = 0x02;  // green on black, what the forms echo
