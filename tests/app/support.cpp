#include "support.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "console/console.h"

int file_mode(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
}

Failure run_on(MemoryTerminal& term, int dirfd, const RunSettings& settings) {
    Console con(term);
    return run(con, dirfd, settings);
}

Screen screen_of(const std::uint8_t* image) {
    Screen s;
    std::copy(image, image + s.size(), s.begin());
    return s;
}

void put_text(Screen& screen, int col, int row, std::string_view text, std::uint8_t attr) {
    for (unsigned char c : text) put_cell(screen.data(), col++, row, c, attr);
}

std::string attr_row(const std::uint8_t* video, int y) {
    std::string out;
    char hex[3];
    for (int x = 1; x <= SCREEN_COLS; ++x) {
        std::snprintf(hex, sizeof hex, "%02X", attr_at(video, x, y));
        out += hex;
    }
    return out;
}

std::string chars_of(const std::uint8_t* video) {
    std::array<std::uint8_t, SCREEN_CELLS> record{};
    take_record(video, record);
    return std::string(record.begin(), record.end());
}

::testing::AssertionResult same_screen(const std::uint8_t* actual, const Screen& expected) {
    auto result = ::testing::AssertionSuccess();
    bool same = true;
    std::ostringstream why;
    for (int y = 1; y <= SCREEN_ROWS; ++y) {
        const std::string got = screen_row(actual, y);
        const std::string want = screen_row(expected.data(), y);
        if (got != want) {
            same = false;
            why << "\nrow " << y << " glyphs\n  got:  |" << got << "|\n  want: |" << want << "|";
        }
        const std::string got_attr = attr_row(actual, y);
        const std::string want_attr = attr_row(expected.data(), y);
        if (got_attr != want_attr) {
            same = false;
            why << "\nrow " << y << " attributes\n  got:  " << got_attr << "\n  want: " << want_attr;
        }
    }
    if (same) return result;
    return ::testing::AssertionFailure() << why.str();
}

std::vector<int> enters(std::size_t n) { return std::vector<int>(n, 13); }

std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<int> typed(std::string_view text) {
    std::vector<int> codes;
    for (unsigned char c : text) codes.push_back(c);
    return codes;
}
