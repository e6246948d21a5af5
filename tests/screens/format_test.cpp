// The rules every screen image keeps, and the drawing checks of mkimages.
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "screens/images.h"
#include "support/temp_dir.h"

namespace {

struct NamedImage {
    const char* name;
    const std::uint8_t* image;
};

const NamedImage ALL_IMAGES[] = {
    {"IMAGE_MAIN", IMAGE_MAIN},   {"IMAGE_END", IMAGE_END},   {"IMAGE_GEN", IMAGE_GEN},
    {"IMAGE_MUSIC", IMAGE_MUSIC}, {"IMAGE_CODE", IMAGE_CODE}, {"IMAGE_ARTIST", IMAGE_ARTIST},
    {"IMAGE_DIST", IMAGE_DIST},
};

// A blank cell stands on black everywhere but inside the closing screen's
// banner (rows 5-13, columns 15-65), so a typed answer's green-on-black blank
// and the screen's own blanks look alike.
TEST(ImageFormat, BlankCellsAreOnBlackOutsideTheBanner) {
    for (const NamedImage& im : ALL_IMAGES) {
        for (int y = 1; y <= 25; ++y) {
            for (int x = 1; x <= 80; ++x) {
                const bool banner = im.image == IMAGE_END && y >= 5 && y <= 13 && x >= 15 && x <= 65;
                const std::uint8_t ch = char_at(im.image, x, y);
                const std::uint8_t attr = attr_at(im.image, x, y);
                if (ch != ' ' || banner) continue;
                EXPECT_EQ(attr & 0x70, 0) << im.name << " column " << x << " row " << y;
            }
        }
    }
}

// ---- mkimages on small drawings in a temporary directory

// A drawing as text.  With its two header lines, glyph row r (1-25) is on
// line 3 + r of the file and colour row r on line 29 + r.
struct Drawing {
    std::string head1 = "# a test drawing";
    std::string head2 = "name IMAGE_TEST";
    std::vector<std::string> glyphs = std::vector<std::string>(25, blank_row());
    std::vector<std::string> colours = std::vector<std::string>(25, blank_row());

    static std::string blank_row() { return "|" + std::string(80, ' ') + "|"; }

    std::string text() const {
        std::string out = head1 + "\n" + head2 + "\nglyphs\n";
        for (const std::string& r : glyphs) out += r + "\n";
        out += "colours\n";
        for (const std::string& r : colours) out += r + "\n";
        return out;
    }
};

// Counts UTF-8 characters (bytes that do not continue a sequence).
std::size_t chars_in(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// A grid row with `cells` placed from column `col` (1-based), blanks elsewhere.
std::string row_with(int col, const std::string& cells) {
    std::size_t before = static_cast<std::size_t>(col - 1);
    return "|" + std::string(before, ' ') + cells + std::string(80 - before - chars_in(cells), ' ') + "|";
}

class Generator : public ::testing::Test {
protected:
    std::string write(const std::string& name, const std::string& text) {
        std::string path = dir_.at(name);
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // Runs mkimages on `inputs`; returns its exit status and fills `output`
    // with what it wrote on its standard streams.
    int run(const std::vector<std::string>& inputs, std::string* output) {
        std::string command = std::string("'") + MKIMAGES + "' '" + out_path() + "'";
        for (const std::string& in : inputs) command += " '" + in + "'";
        command += " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) return -1;
        char buf[512];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) output->append(buf, n);
        int status = pclose(pipe);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string out_path() const { return dir_.at("images.cpp"); }

    TempDir dir_;
};

// A base for the drawings that name one: a full block in row 1, column 1.
Drawing frame_drawing() {
    Drawing f;
    f.head2 = "# a base only";
    f.glyphs[0] = row_with(1, "█");
    f.colours[0] = row_with(1, "d");
    return f;
}

struct BadCase {
    const char* what;
    std::function<void(Drawing&)> spoil;
    int line;
    int column;
    const char* message;  // a part of the message
};

const BadCase BAD_CASES[] = {
    {"glyph row one cell short", [](Drawing& d) { d.glyphs[1] = "|" + std::string(79, ' ') + "|"; }, 5, 81,
     "79 cells"},
    {"colour row one cell long", [](Drawing& d) { d.colours[24] = "|" + std::string(81, ' ') + "|"; }, 54, 83,
     "81 cells"},
    {"row without its closing bar", [](Drawing& d) { d.glyphs[3] = "|" + std::string(80, ' '); }, 7, 82,
     "end with '|'"},
    {"unknown colour", [](Drawing& d) { d.colours[3] = row_with(10, "x"); }, 33, 11, "unknown colour"},
    {"glyph outside code page 437", [](Drawing& d) { d.glyphs[1] = row_with(5, "€"); }, 5, 6,
     "not a character of code page 437"},
    {"glyph of byte 0x01", [](Drawing& d) { d.glyphs[0] = row_with(1, "☺"); }, 4, 2, "0x01"},
    {"glyph of byte 0x0A, a line feed", [](Drawing& d) { d.glyphs[24] = row_with(80, "◙"); }, 28, 81, "0x0A"},
    {"glyph of byte 0x7F", [](Drawing& d) { d.glyphs[9] = row_with(40, "⌂"); }, 13, 41, "0x7F"},
    {"malformed UTF-8", [](Drawing& d) { d.glyphs[5] = "|  \xFF" + std::string(77, ' ') + "|"; }, 9, 4,
     "malformed UTF-8"},
    {"glyph grid a row short", [](Drawing& d) { d.glyphs.pop_back(); }, 28, 1, "24 rows"},
    {"base that is not among the inputs", [](Drawing& d) { d.head1 = "base nosuch"; }, 1, 1, "nosuch"},
    {"'.' without a base", [](Drawing& d) { d.colours[2] = row_with(7, "."); }, 32, 8, "no base"},
    {"'.' under a glyph",
     [](Drawing& d) {
         d.head1 = "base frame";
         d.glyphs[2] = row_with(7, "█");
         d.colours[2] = row_with(7, ".");
     },
     32, 8, "not a space"},
};

TEST_F(Generator, RefusesABadDrawingNamingFileLineAndColumn) {
    std::string frame = write("frame.scr", frame_drawing().text());
    for (const BadCase& c : BAD_CASES) {
        Drawing d;
        c.spoil(d);
        std::string bad = write("bad.scr", d.text());
        std::string output;
        int status = run({frame, bad}, &output);
        std::string where = bad + ":" + std::to_string(c.line) + ":" + std::to_string(c.column) + ": ";
        EXPECT_NE(status, 0) << c.what;
        EXPECT_NE(output.find(where), std::string::npos) << c.what << ": expected " << where << "\n" << output;
        EXPECT_NE(output.find(c.message), std::string::npos) << c.what << ": expected '" << c.message << "'\n"
                                                             << output;
        EXPECT_FALSE(std::filesystem::exists(out_path())) << c.what;
    }
}

// The bytes of one emitted image, read back from the generated source.
std::vector<int> emitted_image(const std::string& source, const std::string& name) {
    std::vector<int> bytes;
    std::size_t start = source.find("const std::uint8_t " + name + "[SCREEN_BYTES] = {");
    if (start == std::string::npos) return bytes;
    std::string body = source.substr(start, source.find("};", start) - start);
    std::regex hex_byte("0x([0-9A-Fa-f]{2})");
    for (auto it = std::sregex_iterator(body.begin(), body.end(), hex_byte); it != std::sregex_iterator(); ++it)
        bytes.push_back(std::stoi((*it)[1].str(), nullptr, 16));
    return bytes;
}

TEST_F(Generator, EmitsNamedDrawingsWithTheirBaseCells) {
    std::string frame = write("frame.scr", frame_drawing().text());
    Drawing d;
    d.head1 = "base frame";
    d.glyphs[1] = row_with(2, "A");
    d.colours = std::vector<std::string>(25, "|" + std::string(80, '.') + "|");
    d.colours[1] = row_with(1, ".G");
    std::string output;
    ASSERT_EQ(run({frame, write("test.scr", d.text())}, &output), 0) << output;

    std::ifstream in(out_path(), std::ios::binary);
    std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(source.find("#include \"screens/images.h\""), std::string::npos);
    std::vector<int> image = emitted_image(source, "IMAGE_TEST");
    ASSERT_EQ(image.size(), static_cast<std::size_t>(SCREEN_BYTES));
    EXPECT_EQ(image[0], 0xDB);  // the base's block, column 1 row 1
    EXPECT_EQ(image[1], 0x08);
    EXPECT_EQ(image[160], 0x20);  // the '.' beside it on row 2 takes the base's blank
    EXPECT_EQ(image[161], 0x0F);
    EXPECT_EQ(image[162], 'A');  // column 2, row 2
    EXPECT_EQ(image[163], 0x0A);
    EXPECT_EQ(image[3998], 0x20);
    EXPECT_EQ(image[3999], 0x0F);
    // The base has no name, so it is not an image of its own.
    std::size_t first = source.find("const std::uint8_t");
    EXPECT_EQ(source.find("const std::uint8_t", first + 1), std::string::npos);
}

}  // namespace
