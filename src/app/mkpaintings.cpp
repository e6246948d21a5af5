// SPDX-License-Identifier: MIT
// mkpaintings: works out the first screen's paintings (app/first_paintings.h).
//
//     mkpaintings OUTPUT.cpp
//
// Runs the form as a run without options starts it, up to the first key it
// waits for, and paints the screen then on view with the renderer's search
// at its widest (PaintBreadth::widest: too slow for a live link, not for a
// build), on a terminal that shows nothing known, in every
// output profile, of the screen's size and larger.  OUTPUT.cpp defines
// FIRST_PAINTINGS; a fault is reported on standard error, nothing is
// written, and the exit status is 1.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/run.h"
#include "console/console.h"
#include "console/paint.h"

namespace {

// Keeps the first screen put on view and ends the run at the first key.
class FirstScreen : public Terminal {
public:
    void present(const std::uint8_t* video, const CursorState& cursor) override {
        if (seen) return;
        std::memcpy(this->video.data(), video, SCREEN_BYTES);
        this->cursor = cursor;
        seen = true;
    }
    int key() override { throw TerminalClosed("the first screen is all this run is for", 0); }
    void bell() override {}

    Screen video{};
    CursorState cursor{};
    bool seen = false;
};

// The profiles, one a row.
const Profile PROFILES[] = {
    // emulation           charset          REP
    {Emulation::XTERM,    Charset::UTF8,   false},
    {Emulation::XTERM,    Charset::UTF8,   true},
    {Emulation::XTERM,    Charset::CP437,  false},
    {Emulation::XTERM,    Charset::CP437,  true},
    {Emulation::ANSI_BBS, Charset::CP437,  false},
    {Emulation::ANSI_BBS, Charset::CP437,  true},
    {Emulation::ANSI_BBS, Charset::UTF8,   false},
    {Emulation::ANSI_BBS, Charset::UTF8,   true},
};

const char* emulation_name(Emulation e) { return e == Emulation::XTERM ? "Emulation::XTERM" : "Emulation::ANSI_BBS"; }
const char* charset_name(Charset c) { return c == Charset::UTF8 ? "Charset::UTF8" : "Charset::CP437"; }

// `bytes` as the body of a C++ array of their numbers.
std::string numbers(const void* bytes, std::size_t n) {
    std::ostringstream out;
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < n; ++i) out << (i % 24 == 0 ? "\n    " : " ") << static_cast<int>(p[i]) << ',';
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: mkpaintings OUTPUT.cpp\n");
        return 1;
    }
    // The run saves nothing before its first key; it is given a directory
    // all the same.
    const int dirfd = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    FirstScreen first;
    try {
        Console con(first);
        run(con, dirfd, {});
    } catch (const TerminalClosed&) {
    }
    if (dirfd >= 0) close(dirfd);
    if (!first.seen) {
        std::fprintf(stderr, "mkpaintings: the run put no screen on view\n");
        return 1;
    }

    std::ostringstream out;
    out << "// SPDX-License-Identifier: MIT\n"
           "// Written by mkpaintings (app/mkpaintings.cpp) at build time.\n"
           "#include \"app/first_paintings.h\"\n\n"
           "#include <iterator>\n\n"
           "namespace {\n\n"
           "const std::uint8_t VIDEO[] = {"
        << numbers(first.video.data(), SCREEN_BYTES) << "\n};\n";
    // The searches, one a thread: each takes a second or so.
    struct Made {
        Profile profile;
        bool larger;
        PaintedTerminal term;
        std::string bytes;
    };
    std::vector<Made> made;
    for (const Profile& profile : PROFILES)
        for (const bool larger : {false, true}) made.push_back({profile, larger, {}, {}});
    const CursorState* cursor = first.cursor.visible ? &first.cursor : nullptr;
    {
        std::vector<std::jthread> searches;
        for (Made& m : made)
            searches.emplace_back([&m, &first, cursor] {
                m.term.larger = m.larger;
                PaintMemory memory;
                paint(m.profile, PaintBreadth::widest(), first.video.data(), cursor, m.term, memory, m.bytes);
            });
    }
    std::ostringstream table;
    int n = 0;
    for (const Made& m : made) {
        out << "\nconst unsigned char BYTES_" << n << "[] = {" << numbers(m.bytes.data(), m.bytes.size()) << "\n};\n";
        out << "const std::uint8_t SHOWN_" << n << "[] = {" << numbers(m.term.shown.data(), SCREEN_BYTES) << "\n};\n";
        table << "    {{" << emulation_name(m.profile.emulation) << ", " << charset_name(m.profile.charset) << ", "
              << (m.profile.rep ? "true" : "false") << "}, " << (m.larger ? "true" : "false") << ", VIDEO, "
              << (cursor ? "true" : "false") << ", " << first.cursor.x << ", " << first.cursor.y
              << ", reinterpret_cast<const char*>(BYTES_" << n << "), " << m.bytes.size() << ", SHOWN_" << n
              << ", " << m.term.row << ", " << m.term.col << ", " << m.term.attr << "},\n";
        ++n;
    }
    out << "\n// profile, larger, video, cursor shown, x, y, bytes, length, shown, row, col, attr\n"
           "const KnownPainting PAINTINGS[] = {\n"
        << table.str()
        << "};\n\n"
           "}  // namespace\n\n"
           "const KnownPaintings FIRST_PAINTINGS = {std::begin(PAINTINGS), std::end(PAINTINGS)};\n";
    std::ofstream file(argv[1], std::ios::binary);
    file << out.str();
    file.close();
    if (!file) {
        std::fprintf(stderr, "mkpaintings: %s cannot be written\n", argv[1]);
        return 1;
    }
    return 0;
}
