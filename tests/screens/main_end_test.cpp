// The main screen and the closing screen: the cells that the menu, the
// closing line and the applicant rely on, and the places of their art.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/memory_terminal.h"
#include "screens/images.h"

namespace {

constexpr std::uint8_t GREY = 0x07;
constexpr std::uint8_t WHITE = 0x0F;
constexpr std::uint8_t DARK = 0x08;

// The glyphs of row y, one UTF-8 string per cell.
std::vector<std::string> cells(const std::uint8_t* image, int y) {
    const std::string row = screen_row(image, y);
    std::vector<std::string> out;
    for (unsigned char c : row) {
        if ((c & 0xC0) != 0x80) out.emplace_back();
        out.back() += static_cast<char>(c);
    }
    return out;
}

std::string glyph_at(const std::uint8_t* image, int x, int y) { return cells(image, y).at(x - 1); }

// Text that stands in an image cell by cell: row, first column, the text and
// the attribute of every one of its cells.  Blanks inside a text count.
struct Text {
    int row;
    int col;
    const char* text;
    std::uint8_t attr;
};

// A run of blank cells: row, first and last column.  A blank cell is a space
// on a black background; its foreground does not show and is not checked.
struct Blank {
    int row;
    int first;
    int last;
};

// A row given whole: row and its 80 glyphs.
struct Row {
    int row;
    const char* glyphs;
};

void expect_texts(const std::uint8_t* image, const std::vector<Text>& texts) {
    for (const Text& t : texts) {
        const std::string text = t.text;
        SCOPED_TRACE("row " + std::to_string(t.row) + " column " + std::to_string(t.col) + " \"" + text + "\"");
        const std::vector<std::string> row = cells(image, t.row);
        for (std::size_t i = 0; i < text.size(); ++i) {
            const int x = t.col + static_cast<int>(i);
            EXPECT_EQ(row.at(x - 1), std::string(1, text[i])) << "column " << x;
            EXPECT_EQ(attr_at(image, x, t.row), t.attr) << "column " << x;
        }
    }
}

void expect_blanks(const std::uint8_t* image, const std::vector<Blank>& blanks) {
    for (const Blank& b : blanks) {
        SCOPED_TRACE("row " + std::to_string(b.row));
        const std::vector<std::string> row = cells(image, b.row);
        for (int x = b.first; x <= b.last; ++x) {
            EXPECT_EQ(row.at(x - 1), " ") << "column " << x;
            EXPECT_EQ(attr_at(image, x, b.row) & 0xF0, 0) << "column " << x;
        }
    }
}

void expect_rows(const std::uint8_t* image, const std::vector<Row>& rows) {
    for (const Row& r : rows) EXPECT_EQ(screen_row(image, r.row), r.glyphs) << "row " << r.row;
}

const char* const BLANK_ROW = "                                                                                ";

TEST(MainScreen, MenuEntriesAndTheInsideOfTheBox) {
    // The entries in their plain colours, as the menu redraws them.
    expect_texts(IMAGE_MAIN, {
        // row col  text                  attr
        {17, 33, "apply as musician", GREY},
        {18, 33, "  ", WHITE},
        {18, 35, "apply as coder ", GREY},
        {19, 33, " apply as artist ", GREY},
        {20, 33, " apply as dist/hq", GREY},
    });
    expect_blanks(IMAGE_MAIN, {
        // row first last
        {16, 33, 49},
        {21, 33, 49},
        {25, 1, 80},
    });
    expect_rows(IMAGE_MAIN, {{25, BLANK_ROW}});
}

TEST(ClosingScreen, TextRowsAndBlankRows) {
    expect_rows(IMAGE_END, {
        {1, BLANK_ROW},
        {2, "        talverimond application form, coded by kestrel - art by nyx 1996        "},
        {3, BLANK_ROW},
        {14, BLANK_ROW},
        {15, "     you filled out the application form - good ... the only thing you have     "},
        {16, "    ░  to do now is to pack the form with some of your recent works into        "},
        {17, "                    HANDLE.ZIP [ handle is your handle :) ]                     "},
        {18, "  and (private)upload it to our whq. anyway if you wanna do this, don't forget  "},
        {19, "         to drop a note to the sysop after you've uploaded the form!!!          "},
        {20, "                        GREEN ABYSS +49-30-555-0172 V.34                        "},
        {21, "                            sysops [vael] & [morrow]                            "},
        {22, BLANK_ROW},
        {23, BLANK_ROW},
        {24, BLANK_ROW},
        {25, BLANK_ROW},
    });
    // The colours of the text rows: light grey with the emphasised words in white.
    expect_texts(IMAGE_END, {
        // row col  text                                                                  attr
        {2, 9, "talverimond application form, coded by kestrel - art by nyx 1996", GREY},
        {15, 6, "you filled out the application form - ", GREY},
        {15, 44, "good", WHITE},
        {15, 48, " ... the only thing you have", GREY},
        {16, 8, "to do now is to ", GREY},
        {16, 24, "pack", WHITE},
        {16, 28, " ", GREY},
        {16, 29, "the", WHITE},
        {16, 32, " ", GREY},
        {16, 33, "form", WHITE},
        {16, 37, " with some of your ", GREY},
        {16, 56, "recent", WHITE},
        {16, 62, " ", GREY},
        {16, 63, "works", WHITE},
        {16, 68, " into", GREY},
        {17, 21, "HANDLE.ZIP", WHITE},
        {17, 31, " [ handle is your handle :) ]", GREY},
        {18, 3, "and (private)", GREY},
        {18, 16, "upload", WHITE},
        {18, 22, " it to our ", GREY},
        {18, 33, "whq", WHITE},
        {18, 36, ". anyway if you wanna do this, don't forget", GREY},
        {19, 10, "to ", GREY},
        {19, 13, "drop a note", WHITE},
        {19, 24, " to the sysop after you've uploaded the form!!!", GREY},
        {20, 25, "GREEN ABYSS +49-30-555-0172 V.34", WHITE},
        {21, 29, "sysops [vael] & [morrow]", GREY},
    });
    expect_blanks(IMAGE_END, {
        // row first last
        {1, 1, 80},
        {3, 1, 80},
        {14, 1, 80},
        {22, 1, 80},
        {23, 1, 80},
        {24, 1, 80},
        {25, 1, 80},
    });
}

TEST(ClosingScreen, OwnTextRowsFillTheirColumnsCentred) {
    struct Span {
        int row;
        int first;
        int last;
    };
    const Span spans[] = {
        // row first last
        {2, 9, 72},    // credit line, 64 characters
        {20, 25, 56},  // board line, 32 characters
        {21, 29, 52},  // operators' line, 24 characters
    };
    for (const Span& s : spans) {
        const std::vector<std::string> row = cells(IMAGE_END, s.row);
        int first = 1;
        while (first <= 80 && row[first - 1] == " ") ++first;
        int last = 80;
        while (last >= first && row[last - 1] == " ") --last;
        EXPECT_EQ(first, s.first) << "row " << s.row;
        EXPECT_EQ(last, s.last) << "row " << s.row;
        EXPECT_EQ(first, (80 - (last - first + 1)) / 2 + 1) << "row " << s.row;
    }
    const std::string operators = screen_row(IMAGE_END, 21);
    const auto open = operators.find('[');
    ASSERT_NE(open, std::string::npos);
    EXPECT_NE(operators.find(']', open), std::string::npos);
}

TEST(Screens, ArtStaysInItsPlaces) {
    // The logo's upper pieces on rows 1 and 2 stay between columns 16 and 62.
    for (int y = 1; y <= 2; ++y) {
        expect_blanks(IMAGE_MAIN, {{y, 1, 15}, {y, 63, 80}});
        EXPECT_NE(screen_row(IMAGE_MAIN, y), BLANK_ROW) << "row " << y;
    }
    // The banner's dark-grey frame: block edges along rows 5 and 13, full
    // blocks down columns 15 and 65.
    const std::string edges[] = {"▀", "▄", "▓", "■"};
    for (int y : {5, 13}) {
        for (int x = 15; x <= 65; ++x) {
            const std::string g = glyph_at(IMAGE_END, x, y);
            EXPECT_TRUE(g == edges[0] || g == edges[1] || g == edges[2] || g == edges[3])
                << "column " << x << " row " << y << ": " << g;
            EXPECT_EQ(attr_at(IMAGE_END, x, y), DARK) << "column " << x << " row " << y;
        }
    }
    for (int y = 6; y <= 12; ++y) {
        for (int x : {15, 65}) {
            EXPECT_EQ(glyph_at(IMAGE_END, x, y), "█") << "column " << x << " row " << y;
            EXPECT_EQ(attr_at(IMAGE_END, x, y), DARK) << "column " << x << " row " << y;
        }
    }
    // The banner and its dotted lines stay within columns 1 to 78.
    for (int y = 4; y <= 13; ++y) expect_blanks(IMAGE_END, {{y, 79, 80}});
    EXPECT_EQ(glyph_at(IMAGE_END, 5, 16), "░");
    EXPECT_EQ(attr_at(IMAGE_END, 5, 16), DARK);
}

}  // namespace
