// SPDX-License-Identifier: MIT
#include "console/console.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "console/keys.h"

namespace {

constexpr int KEY_BELL = 7;

}  // namespace

Console::Console(Terminal& terminal) : terminal_(terminal) {
    for (int i = 0; i < SCREEN_BYTES; i += 2) {
        video_[i] = ' ';
        video_[i + 1] = 0x07;
    }
    // The attribute starts as that of the cell under the cursor, blink cleared.
    attr_ = video_[1] & 0x7F;
}

void Console::textcolor(int c) {
    attr_ = static_cast<std::uint8_t>((attr_ & 0x70) | (c & 0x8F));
}

void Console::textbackground(int c) {
    attr_ = static_cast<std::uint8_t>((attr_ & 0x8F) | ((c & 0x07) << 4));
}

void Console::gotoxy(unsigned char x, unsigned char y) {
    if (x < 1 || x > SCREEN_COLS || y < 1 || y > SCREEN_ROWS) return;
    x_ = x;
    y_ = y;
}

int Console::next_code() {
    terminal_.present(video_, CursorState{x_, y_, cursor_visible()});
    return terminal_.key();
}

int Console::getch() {
    for (;;) {
        const int code = next_code();
        if ((code & (KEY_PASTED | KEY_NO_GLYPH)) == 0) return code & 0xFF;
    }
}

void Console::scroll_up() {
    constexpr int row_bytes = SCREEN_COLS * 2;
    std::memmove(video_, video_ + row_bytes, SCREEN_BYTES - row_bytes);
    for (int i = SCREEN_BYTES - row_bytes; i < SCREEN_BYTES; i += 2) {
        video_[i] = ' ';
        video_[i + 1] = attr_;
    }
}

void Console::putch(int c) {
    c &= 0xFF;
    switch (c) {
    case KEY_BELL:
        terminal_.bell();
        return;
    case KEY_BACKSPACE:
        if (x_ > 1) --x_;
        return;
    case KEY_ENTER:
        x_ = 1;
        return;
    case KEY_LINEFEED:
        break;
    default: {
        put_cell(video_, x_, y_, static_cast<std::uint8_t>(c), attr_);
        if (++x_ <= SCREEN_COLS) return;
        x_ = 1;
        break;
    }
    }
    // A line feed, or a character written in the last column: one row down.
    if (++y_ > SCREEN_ROWS) {
        y_ = SCREEN_ROWS;
        scroll_up();
    }
}

void Console::cputs(const char* text) {
    for (; *text != '\0'; ++text) putch(static_cast<unsigned char>(*text));
}

int Console::cprintf(const char* format, ...) {
    // Formatted once into a line's room; only longer text is formatted again.
    char line[2 * SCREEN_COLS];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return n;
    }
    std::vector<char> longer;
    const char* text = line;
    if (static_cast<std::size_t>(n) >= sizeof line) {
        longer.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(longer.data(), longer.size(), format, again);
        text = longer.data();
    }
    va_end(again);
    for (int i = 0; i < n; ++i) putch(static_cast<unsigned char>(text[i]));
    return n;
}

char* Console::cgets(std::span<char> buffer) {
    const int limit = static_cast<unsigned char>(buffer[0]);
    const int room = static_cast<int>(buffer.size()) - 3;
    const int most = std::max(0, std::min(limit - 1, room));
    int count = 0;
    for (;;) {
        int c = next_code();
        if ((c & KEY_PASTED) != 0) {
            // Pasted text is only ever text: stored like a typed character,
            // a control code as a blank, so it never ends the field.
            c &= 0xFF;
            if (c < ' ') c = ' ';
            if (count >= most) continue;
            putch(c);
            buffer[2 + count++] = static_cast<char>(c);
            continue;
        }
        if (c == KEY_NO_GLYPH) {
            terminal_.bell();
            continue;
        }
        if (c == KEY_ENTER) break;
        bool erase = c == KEY_BACKSPACE;
        if (c == 0) {
            // Extended key: only the Left arrow means anything here.
            if ((terminal_.key() & 0xFF) != SCAN_LEFT) continue;  // its scan code: nothing to show first
            erase = true;
        }
        if (erase) {
            if (count > 0) {
                --count;
                putch(KEY_BACKSPACE);
                putch(' ');
                putch(KEY_BACKSPACE);
            }
            continue;
        }
        if (count >= most) continue;
        putch(c);
        buffer[2 + count++] = static_cast<char>(c);
    }
    buffer[1] = static_cast<char>(count);
    buffer[2 + count] = '\0';
    return buffer.data() + 2;
}

void Console::cursoff() { cursor_start_ |= 0x30; }

void Console::curson() { cursor_start_ = 12; }

void Console::present() { terminal_.present(video_, CursorState{x_, y_, cursor_visible()}); }
