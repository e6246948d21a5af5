// A stand-in for the application in the terminal benchmark: one full screen
// (every character in every colour) and a two-entry menu; Up and Down move
// the highlight, Esc ends.
#include <cstdio>

#include "console/console.h"
#include "console/tty.h"

namespace {

// Column and row count from 1, so draw_entry takes 1 from each; the second entry sits one row
// below.
constexpr int MENU_COL = 33;
constexpr int MENU_ROW = 17;
// Both strings in draw_entry must hold at least this many characters, since its loop indexes them
// without a length check.
constexpr int MENU_WIDTH = 17;

void draw_pattern(Console& con) {
    std::uint8_t* v = con.screen();
    for (int i = 0; i < SCREEN_COLS * SCREEN_ROWS; ++i) {
        // Each cell is a character byte, then its attribute byte: cell 300 gets character 44 and
        // attribute 37.
        v[i * 2] = static_cast<std::uint8_t>(i % 256);
        v[i * 2 + 1] = static_cast<std::uint8_t>((i / 8) % 256);
    }
}

void draw_entry(Console& con, int entry, bool lit) {
    static const char* const names[] = {"   First entry   ", "   Second entry  "};
    std::uint8_t* v = con.screen();
    for (int x = 0; x < MENU_WIDTH; ++x) {
        // Entry 0 starts at offset (16 * 80 + 32) * 2 = 2624.
        const int at = ((MENU_ROW - 1 + entry) * SCREEN_COLS + MENU_COL - 1 + x) * 2;
        v[at] = static_cast<std::uint8_t>(names[entry][x]);
        v[at + 1] = lit ? 0x2A : 0x07;
    }
}

}  // namespace

int main() {
    try {
        TtyTerminal tty(0, 1);
        Console con(tty);
        con.cursoff();
        draw_pattern(con);
        int lit = 0;
        draw_entry(con, 0, true);
        draw_entry(con, 1, false);
        for (;;) {
            const int c = con.getch();
            if (c == 27) break;
            // A 0 announces an extended key, whose scan code the next getch returns: 72 is Up, 80
            // is Down.
            if (c != 0) continue;
            const int scan = con.getch();
            if (scan != 72 && scan != 80) continue;
            // With two entries, either arrow lands on the other one, so the direction need not be
            // told apart.
            lit = 1 - lit;
            draw_entry(con, 0, lit == 0);
            draw_entry(con, 1, lit == 1);
        }
        con.present();
    } catch (const TtyError& e) {
        std::fprintf(stderr, "bench_screen: %s\n", e.what());
        return 1;
    } catch (const TerminalClosed& e) {
        return e.status;
    }
    return 0;
}
