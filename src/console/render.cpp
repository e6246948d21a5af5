#include "console/render.h"

#include <algorithm>

#include "console/screen.h"
#include "console/cp437.h"
#include "console/sgr.h"

namespace {

constexpr int COLS = SCREEN_COLS;
constexpr int ROWS = SCREEN_ROWS;
constexpr int CELLS = SCREEN_CELLS;
constexpr int PAST_LAST_COLUMN = COLS + 1;
// Writing the unchanged cells in between again is weighed against a cursor
// move only for gaps up to this long; no move costs more.
constexpr int LONGEST_WRITE_THROUGH = 8;

// 0-99: every row, column, count and SGR parameter sent.
void append_number(std::string& out, int n) {
    if (n >= 10) out += static_cast<char>('0' + n / 10);
    out += static_cast<char>('0' + n % 10);
}

// CSI n final, with n left out when it is 1 (the default).
void append_csi(std::string& out, int n, char final) {
    out += "\x1b[";
    if (n != 1) append_number(out, n);
    out += final;
}

// CUP, with the defaults (row 1, column 1) left out where they can be.
void append_cup(std::string& out, int row, int col) {
    out += "\x1b[";
    if (row != 1 || col != 1) append_number(out, row);
    if (col != 1) {
        out += ';';
        append_number(out, col);
    }
    out += 'H';
}

// Moves down (LF, which keeps the column in raw mode, or CUD) or up (CUU).
void append_vertical(std::string& out, int rows) {
    if (rows > 0 && rows <= 3) out.append(static_cast<std::size_t>(rows), '\n');
    else if (rows > 0) append_csi(out, rows, 'B');
    else if (rows < 0) append_csi(out, -rows, 'A');
}

void append_param(std::string& out, int p) {
    if (!out.empty()) out += ';';
    append_number(out, p);
}

}  // namespace

void Renderer::invalidate() {
    drawn_ = false;
    row_ = 0;
    col_ = 0;
    attr_ = -1;
    visible_ = -1;
    underline_ = false;
}

// The SGR parameters for only what changes, or a reset and the whole
// attribute where that is shorter (ending blink costs "25", a reset "0";
// SGR numbers, not the screen's rows).
void Renderer::set_attr(std::uint8_t attr, std::string& out) {
    std::string step;
    if (attr_ < 0 || sgr_foreground(static_cast<std::uint8_t>(attr_)) != sgr_foreground(attr))
        append_param(step, sgr_foreground(attr));
    if (attr_ < 0 || sgr_background(static_cast<std::uint8_t>(attr_)) != sgr_background(attr))
        append_param(step, sgr_background(attr));
    const bool blinking = attr_ >= 0 && attr_blinks(static_cast<std::uint8_t>(attr_));
    if (blinking != attr_blinks(attr)) append_param(step, attr_blinks(attr) ? 5 : 25);

    std::string reset = "0";
    append_param(reset, sgr_foreground(attr));
    append_param(reset, sgr_background(attr));
    if (attr_blinks(attr)) append_param(reset, 5);

    out += "\x1b[";
    out += reset.size() < step.size() ? reset : step;
    out += 'm';
    attr_ = attr;
}

// Tries every way it knows from the terminal's cursor to (row, col) and
// sends the shortest.  Moves that start with CR are the only relative ones
// allowed after the last column was written.
void Renderer::move_to(int row, int col, const std::uint8_t* video, std::string& out) {
    if (row == row_ && col == col_) return;
    std::string best;
    append_cup(best, row, col);
    if (row_ == 0) {
        out += best;
        row_ = row;
        col_ = col;
        return;
    }
    std::string plan;
    for (const bool cr : {false, true}) {
        if (!cr && col_ == PAST_LAST_COLUMN) continue;
        plan.clear();
        int from = col_;
        if (cr) {
            plan += '\r';
            from = 1;
        }
        append_vertical(plan, row - row_);
        if (col > from) {
            std::string forward;
            append_csi(forward, col - from, 'C');
            // Or write the cells in between again, where they are unchanged
            // and already in the terminal's colours.
            if (row == row_ && drawn_ && attr_ >= 0 && col - from <= LONGEST_WRITE_THROUGH) {
                std::string through;
                for (int c = from; c < col; ++c) {
                    const int at = ((row - 1) * COLS + (c - 1)) * 2;
                    if (front_[at] != video[at] || front_[at + 1] != video[at + 1] || front_[at + 1] != attr_) {
                        through.clear();
                        break;
                    }
                    append_glyph(through, front_[at]);
                }
                if (!through.empty() && through.size() < forward.size()) forward = through;
            }
            plan += forward;
        } else if (col < from) {
            if (from - col <= 3) plan.append(static_cast<std::size_t>(from - col), '\b');
            else append_csi(plan, from - col, 'D');
        }
        if (plan.size() < best.size()) best = plan;
    }
    out += best;
    row_ = row;
    col_ = col;
}

void Renderer::frame(const std::uint8_t* video, const CursorState& cursor, std::string& out) {
    if (!cursor.visible && visible_ != 0) {
        out += "\x1b[?25l";
        visible_ = 0;
    }
    if (!drawn_) {
        out += "\x1b[0m\x1b[H\x1b[2J";
        attr_ = -1;
        row_ = 1;
        col_ = 1;
    }
    for (int i = 0; i < CELLS; ++i) {
        const std::uint8_t ch = video[i * 2];
        const std::uint8_t attr = video[i * 2 + 1];
        if (drawn_ && front_[i * 2] == ch && front_[i * 2 + 1] == attr) continue;
        move_to(i / COLS + 1, i % COLS + 1, video, out);
        if (attr != attr_) set_attr(attr, out);
        append_glyph(out, ch);
        front_[i * 2] = ch;
        front_[i * 2 + 1] = attr;
        ++col_;
    }
    drawn_ = true;
    if (!cursor.visible) return;
    move_to(std::clamp(cursor.y, 1, ROWS), std::clamp(cursor.x, 1, COLS), video, out);
    if (!underline_) {
        out += "\x1b[4 q";
        underline_ = true;
        shaped_ = true;
    }
    if (visible_ != 1) {
        out += "\x1b[?25h";
        visible_ = 1;
    }
}

std::string give_back_bytes(bool shaped, int last_row) {
    std::string out = "\x1b[0m";
    if (shaped) out += "\x1b[0 q";
    out += "\x1b[?25h";
    out += "\x1b[" + std::to_string(last_row) + "H\n";  // any row: a terminal may be taller than 99
    return out;
}

void Renderer::leave(std::string& out, int last_row) {
    out += give_back_bytes(shaped_, last_row);
    invalidate();
}
