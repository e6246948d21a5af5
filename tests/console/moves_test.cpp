// The painter's cursor moves: each is as long as the search counts it, by
// function and by table, and leaves the cursor where it was asked to, read
// back by a small interpreter of the sequences apart from the painter's.
#include "console/moves.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

using namespace painter;

struct Cursor {
    int row, col;
};

// Where `bytes` (CUP, CUU, CUD, CUF, CUB, CHA, CR, LF, BS, counts 1-99)
// leave a cursor at `at`; the row is -1 for anything else.
Cursor after_moves(const std::string& bytes, Cursor at) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r') at.col = 1;
        else if (c == '\n') ++at.row;
        else if (c == '\b') --at.col;
        else if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
            int n[2] = {0, 0};
            int k = 0;
            for (i += 2; i < bytes.size() && (std::isdigit(static_cast<unsigned char>(bytes[i])) || bytes[i] == ';'); ++i) {
                if (bytes[i] == ';') ++k;
                else n[k] = n[k] * 10 + (bytes[i] - '0');
            }
            const int count = n[0] == 0 ? 1 : n[0];
            switch (i < bytes.size() ? bytes[i] : 0) {
            case 'H': at = {count, n[1] == 0 ? 1 : n[1]}; break;
            case 'A': at.row -= count; break;
            case 'B': at.row += count; break;
            case 'C': at.col += count; break;
            case 'D': at.col -= count; break;
            case 'G': at.col = count; break;
            default: return {-1, -1};
            }
        } else {
            return {-1, -1};
        }
    }
    return at;
}

TEST(Moves, EachIsAsLongAsCountedAndLandsWhereAsked) {
    const int from_rows[] = {0, 1, 2, 5, 13, 24, 25};
    const int to_cols[] = {1, 2, 3, 4, 5, 10, 11, 40, 78, 79, 80};
    for (const Emulation e : {Emulation::XTERM, Emulation::ANSI_BBS}) {
        const EmulationTraits& t = traits(e);
        SCOPED_TRACE(t.name);
        MoveLengths by_table;
        by_table.use(t);
        for (const int r0 : from_rows)
            for (int c0 = 1; c0 <= PAST; ++c0)
                for (int r1 = 1; r1 <= ROWS; ++r1)
                    for (const int c1 : to_cols) {
                        std::string bytes;
                        emit_move(t, r0, c0, r1, c1, bytes);
                        const int length = move_length(t, r0, c0, r1, c1);
                        ASSERT_EQ(static_cast<int>(bytes.size()), length) << r0 << "," << c0 << " to " << r1 << "," << c1;
                        ASSERT_EQ(by_table(r0, c0, r1, c1), length) << r0 << "," << c0 << " to " << r1 << "," << c1;
                        if (r0 == 0) {
                            // Not known: only CUP, which names the cell.
                            ASSERT_EQ(bytes.substr(0, 2), "\x1b[");
                            ASSERT_EQ(bytes.back(), 'H');
                            continue;
                        }
                        // After the last column a relative move starts with
                        // a CR, and only where the wrap is delayed.
                        if (c0 == PAST && bytes.back() != 'H') {
                            ASSERT_TRUE(t.wrap_delayed);
                            ASSERT_EQ(bytes[0], '\r');
                        }
                        const Cursor at = after_moves(bytes, {r0, c0 == PAST ? COLS : c0});
                        ASSERT_EQ(at.row, r1) << r0 << "," << c0 << " to " << r1 << "," << c1 << ": " << bytes;
                        ASSERT_EQ(at.col, c1) << r0 << "," << c0 << " to " << r1 << "," << c1 << ": " << bytes;
                        if (!t.vertical_moves && r0 != r1) {
                            ASSERT_EQ(bytes.back(), 'H');
                        }
                    }
    }
}

}  // namespace
