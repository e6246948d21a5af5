// Writes applications made by running the form, for art_check.py, into a
// fresh directory (the only argument):
//   run_ROLE.APP     one per role; the handle "§ ♥ ☺ ROLE", a real name with
//                    a Tab and letters outside ASCII, the rest sample answers
//   incomplete.APP   the musician's general form alone
//   scrolled_coder.APP  the coder's, its general form scrolled by Ctrl-J
//   hostile_N.APP    answers that try to become HTML, under plain names
//   synthetic/every_attr.{ans,bin,png}
//                    a picture no form shows: every attribute (blink, bright,
//                    each colour in either place), rows ending in blanks on
//                    black and on colours, a full row, blank rows (the last
//                    one too), written by the art writers
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "fixtures.h"
#include "read/art.h"
#include "read/png.h"

namespace {

// Answers typed into the form that try to become markup in the gallery.
const char* const HOSTILE[] = {
    "\"><img src=x onerror=alert(1)>",
    "<script>alert(1)</script>",
    "' onmouseover='alert(1)",
    "&lt;b&gt; <a href=x>",
};

bool run_to(const std::string& dir, const Typed& typed, const std::string& name, bool general_only) {
    std::string error;
    const std::string bytes = saved_application(typed, general_only, &error);
    if (!error.empty()) {
        std::fprintf(stderr, "art_fixtures: %s\n", error.c_str());
        return false;
    }
    write_file(dir + "/" + name, bytes);
    return true;
}

Picture every_attribute() {
    Picture pic{};
    const std::uint8_t chars[] = {0xB1, 'A', 0xDC, 0x03, 0xFE};
    for (std::size_t cell = 0; cell < ART_CELLS; ++cell) {
        const std::size_t row = cell / ART_COLS;
        const std::size_t col = cell % ART_COLS;
        std::uint8_t ch = chars[cell % sizeof chars];
        auto attr = static_cast<std::uint8_t>(cell % 256);
        if (col >= 70 && row != 1) {
            // Blanks at the end: on black (trimmed) in even rows, on a colour in odd ones.
            ch = ' ';
            attr = row % 2 == 0 ? static_cast<std::uint8_t>(row % 16) : static_cast<std::uint8_t>((row % 7 + 1) << 4);
        }
        if (row == 20 || row == ART_ROWS - 1) {
            ch = ' ';
            attr = 0x07;
        }
        pic[2 * cell] = ch;
        pic[2 * cell + 1] = attr;
    }
    return pic;
}

bool write_synthetic(const std::string& dir) {
    std::filesystem::create_directories(dir);
    const Picture pic = every_attribute();
    Sauce sauce;
    sauce.title = "every attribute";
    sauce.author = "art_fixtures";
    sauce.group = builtin_kit().group;
    sauce.date = "20240229";
    sauce.flags = SAUCE_FLAGS_9PX_LEGACY;
    sauce.font = SAUCE_FONT;
    std::string ans, bin, png;
    append_ans(ans, pic, sauce);
    append_bin(bin, pic, sauce);
    const Failure f = png_of(pic, png);
    if (f) std::fprintf(stderr, "art_fixtures: %s", f.line().c_str());
    if (f) return false;
    write_file(dir + "/every_attr.ans", ans);
    write_file(dir + "/every_attr.bin", bin);
    write_file(dir + "/every_attr.png", png);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: art_fixtures DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    for (int role : {ROLE_MUSIC, ROLE_CODE, ROLE_ARTIST, ROLE_DIST}) {
        Typed t = sample_application(role, role * 5);
        t.general[0] = std::string("§ ♥ ☺ ") + role_form(role)->name;
        t.general[1] = "Jürgen\tMöller ñ";
        if (!run_to(dir, t, std::string("run_") + role_form(role)->name + ".APP", false)) return 1;
        if (role == ROLE_MUSIC && !run_to(dir, t, "incomplete.APP", true)) return 1;
        if (role == ROLE_CODE) {
            t.general.back() = SCROLLING_ANSWER;  // the general form's screen scrolls by two rows
            if (!run_to(dir, t, "scrolled_coder.APP", false)) return 1;
        }
    }
    if (!write_synthetic(dir + "/synthetic")) return 1;
    int n = 0;
    for (const char* hostile : HOSTILE) {
        Typed t = sample_application(ROLE_CODE, n);
        // Each cut to its field's length (the texts are ASCII).
        for (auto [answers, form] : {std::pair{&t.general, &FORM_GEN}, std::pair{&t.answers, &FORM_CODE}}) {
            for (std::size_t i = 0; i < answers->size(); ++i) {
                (*answers)[i] = std::string(hostile).substr(0, static_cast<std::size_t>(form->fields[i].limit - 1));
            }
        }
        if (!run_to(dir, t, "hostile_" + std::to_string(n++) + ".APP", false)) return 1;
    }
    return 0;
}
