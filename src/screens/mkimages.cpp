// SPDX-License-Identifier: MIT
// mkimages: turns the screen drawings into the constant image blocks.
//
//     mkimages OUTPUT.cpp DRAWING.scr...
//
// Each drawing is of the project's drawing format (kit/drawing.h); any fault
// is reported as `file:line:column: message`, nothing is written, and the exit
// status is 1.  Otherwise OUTPUT.cpp defines the images of src/screens/images.h.
#include <array>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "console/screen.h"
#include "kit/drawing.h"

namespace {

// Fills the '.' cells of every drawing from its base.  A base is a drawing
// given on the command line, named by its file name without ".scr", and has
// no base of its own.
void apply_bases(std::vector<Drawing>& drawings, Report& report) {
    for (Drawing& d : drawings) {
        if (d.base.empty()) continue;
        const Drawing* base = nullptr;
        for (const Drawing& b : drawings)
            if (b.stem == d.base) base = &b;
        if (!base) {
            report.error(d.path, d.base_line, 1, "base '" + d.base + "': no such drawing among the inputs");
            continue;
        }
        apply_base(d, *base, report);
    }
}

void check_names(const std::vector<Drawing>& drawings, Report& report) {
    for (std::size_t i = 0; i < drawings.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (!drawings[i].name.empty() && drawings[i].name == drawings[j].name)
                report.error(drawings[i].path, drawings[i].name_line, 1,
                             "'" + drawings[i].name + "' is already drawn in " + drawings[j].path);
}

void write_image(std::ostream& out, const Drawing& d) {
    out << "\n// " << d.stem << ".scr\n";
    out << "const std::uint8_t " << d.name << "[SCREEN_BYTES] = {\n";
    for (int y = 0; y < SCREEN_ROWS; ++y) {
        out << "    // row " << y + 1 << "\n";
        for (int x = 0; x < SCREEN_COLS; ++x) {
            std::size_t i = static_cast<std::size_t>(cell_index(x + 1, y + 1));
            out << (x % 8 == 0 ? "    " : " ") << "0x" << hex(d.glyph[i], 2) << ", 0x"
                << hex(static_cast<unsigned>(d.attr[i]), 2) << ",";
            if (x % 8 == 7) out << "\n";
        }
    }
    out << "};\n";
}

bool write_output(const std::string& path, const std::vector<Drawing>& drawings) {
    std::ostringstream out;
    out << "// Made by mkimages from the drawings in src/screens; edit those, not this.\n";
    out << "#include \"screens/images.h\"\n";
    for (const Drawing& d : drawings)
        if (!d.name.empty()) write_image(out, d);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << out.str();
    file.close();
    return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: mkimages OUTPUT.cpp DRAWING.scr...\n";
        return 2;
    }
    Report report;
    std::vector<Drawing> drawings;
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            report.errors.push_back(std::string(argv[i]) + ": cannot open");
            continue;
        }
        std::ostringstream bytes;
        bytes << in.rdbuf();
        drawings.push_back(read_drawing(argv[i], bytes.str(), report));
    }
    check_names(drawings, report);
    if (report.errors.empty()) apply_bases(drawings, report);
    if (!report.errors.empty()) {
        for (const std::string& e : report.errors) std::cerr << e << "\n";
        return 1;
    }
    if (!write_output(argv[1], drawings)) {
        std::cerr << argv[1] << ": cannot write\n";
        return 1;
    }
    return 0;
}
