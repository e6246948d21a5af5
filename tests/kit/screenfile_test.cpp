// SPDX-License-Identifier: MIT
// The screen readers: ANSI art's cursor and colour sequences drawn as an
// ANSI editor draws them, SAUCE's record kept apart from the drawing.
#include <gtest/gtest.h>

#include <string>

#include "kit/sauce.h"
#include "kit/screenfile.h"

namespace {

const BaseReader NO_BASE = [](const std::string&, std::string&) { return false; };

std::string row_chars(const Screen& s, int y) {
    std::string out;
    for (int x = 1; x <= SCREEN_COLS; ++x) out += static_cast<char>(char_at(s.data(), x, y));
    out.erase(out.find_last_not_of(' ') + 1);
    return out;
}

TEST(AnsiScreen, DrawsTextColoursAndMovesAsTheEditorsWriteThem) {
    // Colours (bold, blink, background), a move right, an absolute place, a
    // save and restore, a line wrapped at column 80, and a CR LF.
    const std::string ans = "\x1b[1;33;44mA\x1b[0m\x1b[3CB\x1b[5;10HC\x1b[s\x1b[10;1HD\x1b[uE\x1b[5;31;42mF\r\n" +
                            std::string(81, 'w') + "\x1b[2;1Hx";
    Screen s{};
    Report report;
    ASSERT_TRUE(read_screen("t.ANS", ans, NO_BASE, s, report)) << report.errors.front();
    EXPECT_EQ(row_chars(s, 1), "A   B");
    EXPECT_EQ(attr_at(s.data(), 1, 1), 0x1E);  // bright yellow on blue
    EXPECT_EQ(attr_at(s.data(), 5, 1), 0x07);
    EXPECT_EQ(attr_at(s.data(), 2, 1), 0x07) << "a cell never drawn";
    EXPECT_EQ(row_chars(s, 5), "         CEF");
    EXPECT_EQ(attr_at(s.data(), 12, 5), 0xA4);  // blinking red on green
    EXPECT_EQ(row_chars(s, 6), std::string(80, 'w'));
    EXPECT_EQ(row_chars(s, 7), "w");
    EXPECT_EQ(row_chars(s, 10), "D");
    EXPECT_EQ(row_chars(s, 2), "x");
}

TEST(AnsiScreen, StopsAtCtrlZAndKeepsSaucesRecordOutOfTheDrawing) {
    Sauce sauce;
    sauce.data_type = SAUCE_CHARACTER;
    sauce.file_type = SAUCE_ANSI;
    sauce.tinfo1 = 80;
    std::string ans = "hello";
    append_sauce(ans, sauce, ans.size());
    Screen s{};
    Report report;
    ASSERT_TRUE(read_screen("t.ans", ans, NO_BASE, s, report));
    EXPECT_EQ(row_chars(s, 1), "hello");
    for (int y = 2; y <= SCREEN_ROWS; ++y) EXPECT_EQ(row_chars(s, y), "") << "row " << y;
    // Without a SAUCE record, what follows the first Ctrl-Z is not drawn.
    Screen cut{};
    ASSERT_TRUE(read_screen("t.ans", "hello\x1Agarbage\r\nmore", NO_BASE, cut, report));
    EXPECT_EQ(row_chars(cut, 1), "hello");
    EXPECT_EQ(row_chars(cut, 2), "");
}

TEST(BinScreen, ReadsTheCellsWithOrWithoutSauce) {
    std::string bin;
    for (int i = 0; i < SCREEN_CELLS; ++i) bin += std::string{static_cast<char>('A' + i % 26), '\x1F'};
    for (const bool with_sauce : {false, true}) {
        std::string file = bin;
        if (with_sauce) {
            Sauce sauce;
            sauce.data_type = SAUCE_BINARY_TEXT;
            sauce.file_type = SCREEN_COLS / 2;
            append_sauce(file, sauce, bin.size());
        }
        Screen s{};
        Report report;
        ASSERT_TRUE(read_screen("t.bin", file, NO_BASE, s, report)) << report.errors.front();
        EXPECT_EQ(std::string(s.begin(), s.end()), bin);
    }
}

TEST(ScrScreen, TakesItsBaseFromBesideIt) {
    std::string glyphs, colours;
    for (int y = 1; y <= 25; ++y) {
        glyphs += "|" + std::string(80, y <= 2 ? '#' : ' ') + "|\n";
        colours += "|" + std::string(80, y <= 2 ? 'g' : ' ') + "|\n";
    }
    const std::string base = "glyphs\n" + glyphs + "colours\n" + colours;
    std::string top = "glyphs\n|" + std::string(80, ' ') + "|\n";
    std::string top_colours = "colours\n|" + std::string(80, ' ') + "|\n";
    for (int y = 2; y <= 25; ++y) top += "|" + std::string(80, ' ') + "|\n", top_colours += "|" + std::string(80, '.') + "|\n";
    const std::string drawing = "base frame\n" + top + top_colours;
    std::string asked;
    const BaseReader from_beside = [&](const std::string& stem, std::string& bytes) {
        asked = stem;
        bytes = base;
        return true;
    };
    Screen s{};
    Report report;
    ASSERT_TRUE(read_screen("form.scr", drawing, from_beside, s, report)) << report.errors.front();
    EXPECT_EQ(asked, "frame");
    EXPECT_EQ(row_chars(s, 1), "") << "its own blank row";
    EXPECT_EQ(attr_at(s.data(), 1, 1), 0x0F);
    EXPECT_EQ(row_chars(s, 2), std::string(80, '#')) << "the base's cells";
    EXPECT_EQ(attr_at(s.data(), 1, 2), 0x02);
}

}  // namespace
