// SPDX-License-Identifier: MIT
#include "console/moves.h"

namespace painter {

namespace {

void append_number(std::string& out, int n) {
    if (n >= 10) out += static_cast<char>('0' + n / 10);
    out += static_cast<char>('0' + n % 10);
}

void append_cup(std::string& out, int row, int col) {
    out += "\x1b[";
    if (row != 1 || col != 1) append_number(out, row);
    if (col != 1) {
        out += ';';
        append_number(out, col);
    }
    out += 'H';
}

constexpr MoveTables make_move_tables() {
    MoveTables m{};
    for (int r1 = 1; r1 <= ROWS; ++r1)
        for (int c1 = 1; c1 <= COLS; ++c1) m.cup[r1][c1] = static_cast<std::uint8_t>(cup_length(r1, c1));
    for (int ways = 0; ways < 8; ++ways) {
        EmulationTraits t{};
        t.vertical_moves = (ways & 1) != 0;
        t.cha = (ways & 2) != 0;
        t.wrap_delayed = (ways & 4) != 0;
        for (int r0 = 0; r0 <= ROWS && ways < 2; ++r0)
            for (int r1 = 1; r1 <= ROWS; ++r1) m.rows[ways][r0][r1] = static_cast<std::uint8_t>(rows_length(t, r0, r1));
        for (int c0 = 0; c0 <= PAST; ++c0)
            for (int c1 = 1; c1 <= COLS; ++c1)
                m.cols[ways][c0][c1] = static_cast<std::uint8_t>(column_move(t, c0, c1).length);
    }
    return m;
}

}  // namespace

constexpr MoveTables MOVE_TABLES = make_move_tables();

void append_csi(std::string& out, int n, char final) {
    out += "\x1b[";
    if (n != 1) append_number(out, n);
    out += final;
}

void emit_move(const EmulationTraits& t, int r0, int c0, int r1, int c1, std::string& out) {
    if (r0 == r1 && c0 == c1) return;
    const ColumnMove along = column_move(t, c0, c1);
    if (cup_length(r1, c1) <= rows_length(t, r0, r1) + along.length) {
        append_cup(out, r1, c1);
        return;
    }
    if (along.way == Along::CR) out += '\r';
    const int dv = r1 - r0;
    if (dv > 0 && dv <= 3) out.append(idx(dv), '\n');
    else if (dv > 0) append_csi(out, dv, 'B');
    else if (dv < 0) append_csi(out, -dv, 'A');
    const int dh = c1 - (along.way == Along::CR ? 1 : c0);
    if (along.way == Along::CHA) append_csi(out, c1, 'G');
    else if (dh > 0) append_csi(out, dh, 'C');
    else if (dh < 0 && t.vertical_moves && -dh <= 3) out.append(idx(-dh), '\b');
    else if (dh < 0) append_csi(out, -dh, 'D');
}

int emit_clear(const EmulationTraits& t, int from, int attr, bool region, std::string* out) {
    std::string bytes;
    if (!region) {
        emit_sgr(t, from, attr, bytes);
        bytes += "\x1b[2J";
    } else {
        bytes += "\x1b[0m\x1b[2J";
        emit_sgr(t, -1, attr, bytes);
        for (int row = 1; row <= ROWS; ++row) {
            bytes += row == 1 ? "\x1b[H" : "\n";
            append_csi(bytes, COLS, 'X');
        }
    }
    if (out) *out += bytes;
    return static_cast<int>(bytes.size());
}

}  // namespace painter
