#include "support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "console/console.h"

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "talapply-app-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
    fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
}

TempDir::~TempDir() {
    close(fd);
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

std::vector<std::string> TempDir::names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(path)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

void write_file(const std::string& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

int file_mode(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
}

void RecordingTerminal::queue(const std::vector<int>& codes) {
    for (int c : codes) keys({c});
}

void RecordingTerminal::at_key(std::size_t index, std::function<void()> action) {
    hook_index_ = index;
    hook_ = std::move(action);
}

int RecordingTerminal::key() {
    frames.push_back(Frame{video, cursor});
    if (hook_ && frames.size() - 1 == hook_index_) hook_();
    return MemoryTerminal::key();
}

Failure run_on(RecordingTerminal& term, int dirfd, const RunSettings& settings) {
    Console con(term);
    return run(con, dirfd, settings);
}

Screen screen_of(const std::uint8_t* image) {
    Screen s;
    std::copy(image, image + s.size(), s.begin());
    return s;
}

void put_text(Screen& screen, int col, int row, std::string_view text, std::uint8_t attr) {
    std::size_t at = static_cast<std::size_t>(((row - 1) * 80 + (col - 1)) * 2);
    for (unsigned char c : text) {
        screen[at] = c;
        screen[at + 1] = attr;
        at += 2;
    }
}

std::string attr_row(const std::uint8_t* video, int y) {
    std::string out;
    char hex[3];
    for (int x = 0; x < 80; ++x) {
        std::snprintf(hex, sizeof hex, "%02X", video[((y - 1) * 80 + x) * 2 + 1]);
        out += hex;
    }
    return out;
}

std::string chars_of(const std::uint8_t* video) {
    std::string out(2000, '\0');
    for (int i = 0; i < 2000; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>(video[2 * i]);
    return out;
}

::testing::AssertionResult same_screen(const std::uint8_t* actual, const Screen& expected) {
    auto result = ::testing::AssertionSuccess();
    bool same = true;
    std::ostringstream why;
    for (int y = 1; y <= 25; ++y) {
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

std::vector<int> choose(int role) {
    std::vector<int> codes;
    for (int i = ROLE_MUSIC; i < role; ++i) {
        codes.push_back(0);
        codes.push_back(80);
    }
    codes.push_back(13);
    return codes;
}

std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<int> typed(std::string_view text) {
    std::vector<int> codes;
    for (unsigned char c : text) codes.push_back(c);
    return codes;
}
