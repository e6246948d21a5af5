// Writes the applications that readback.py reads back through talread, and
// what is known about each, into a fresh directory (the only argument):
//
//   expected.tsv, one line per fact, tab-separated, text fields in hex
//   (UTF-8 bytes; "-" for unknown):
//     role      FILE  ROLE-NAME | -          (- : incomplete)
//     scrolled  FILE  GENERAL-ROWS  ROLE-ROWS  (rows the screens scrolled; - : no role form)
//     answer    FILE  general|role  KEY  ROW  COL  LIMIT  TYPED
//               (ROW where the answer stands in the saved record)
//     bad     FILE  MESSAGE                 (the reason talread gives)
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "fixtures.h"
#include "screens/images.h"

namespace {

std::string hex(std::string_view s) {
    std::string out;
    char b[3];
    for (unsigned char c : s) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

// The answer lines of one form whose screen scrolled by `scrolled` rows.
// What was typed is given as the screen shows it; of the answer that
// scrolled the screen, only what stayed in its gap.
void answers_lines(std::ofstream& tsv, const std::string& file, const char* section, const Form& form,
                   const std::vector<std::string>* typed, int scrolled = 0) {
    for (std::size_t i = 0; i < form.fields.size(); ++i) {
        const Field& f = form.fields[i];
        std::string shown = "-";
        if (typed != nullptr) {
            const std::string& t = (*typed)[i];
            shown = hex(as_glyphs(t == SCROLLING_ANSWER ? t.substr(0, t.find('\n')) : t));
        }
        tsv << "answer\t" << hex(file) << '\t' << section << '\t' << f.key << '\t' << int(f.row) - scrolled
            << '\t' << int(f.col) << '\t' << int(f.limit) << '\t' << shown << '\n';
    }
}

bool fail(const std::string& why) {
    std::fprintf(stderr, "make_fixtures: %s\n", why.c_str());
    return false;
}

// One run of the form per role, saved as run_ROLE.APP; the musician's also
// under a name holding control codes, and its first record alone.
bool write_runs(const std::string& dir, std::ofstream& tsv) {
    for (int role : {ROLE_MUSIC, ROLE_CODE, ROLE_ARTIST, ROLE_DIST}) {
        const Form& form = *role_form(role);
        const Typed typed = sample_application(role, role * 3);
        std::string error;
        const std::string bytes = saved_application(typed, false, &error);
        if (!error.empty()) return fail(error);
        const std::string name = std::string("run_") + form.name + ".APP";
        write_file(dir + "/" + name, bytes);
        tsv << "role\t" << hex(name) << '\t' << hex(form.name) << '\n';
        answers_lines(tsv, name, "general", FORM_GEN, &typed.general);
        answers_lines(tsv, name, "role", form, &typed.answers);
        if (role != ROLE_MUSIC) continue;
        const std::string hostile = "esc\x1b[31m\x9b.APP";
        const std::string incomplete = "incomplete.APP";
        write_file(dir + "/" + hostile, bytes);
        write_file(dir + "/" + incomplete, bytes.substr(0, SCREEN_CELLS));
        tsv << "role\t" << hex(hostile) << '\t' << hex(form.name) << '\n';
        answers_lines(tsv, hostile, "general", FORM_GEN, &typed.general);
        answers_lines(tsv, hostile, "role", form, &typed.answers);
        tsv << "role\t" << hex(incomplete) << "\t-\n";
        answers_lines(tsv, incomplete, "general", FORM_GEN, &typed.general);
    }
    return true;
}

// Runs of the form whose screens scrolled: seven Ctrl-J on the last line of
// the general form and, for the musician and the coder, of the role form
// too (the artist's last line is too short to scroll).  Saved as
// scrolled_ROLE.APP.
bool write_scrolled_runs(const std::string& dir, std::ofstream& tsv) {
    for (int role : {ROLE_MUSIC, ROLE_CODE, ROLE_ARTIST}) {
        const Form& form = *role_form(role);
        Typed typed = sample_application(role, role * 5 + 1);
        typed.general.back() = SCROLLING_ANSWER;
        const bool role_scrolls = role != ROLE_ARTIST;
        if (role_scrolls) typed.answers.back() = SCROLLING_ANSWER;
        std::string error;
        const std::string bytes = saved_application(typed, false, &error);
        if (!error.empty()) return fail(error);
        const std::string name = std::string("scrolled_") + form.name + ".APP";
        write_file(dir + "/" + name, bytes);
        const int role_rows = role_scrolls ? 2 : 0;
        tsv << "role\t" << hex(name) << '\t' << hex(form.name) << '\n';
        tsv << "scrolled\t" << hex(name) << "\t2\t" << role_rows << '\n';
        answers_lines(tsv, name, "general", FORM_GEN, &typed.general, 2);
        answers_lines(tsv, name, "role", form, &typed.answers, role_rows);
    }
    return true;
}

// A dist/hq application whose gaps hold every byte value, in order.
bool write_every_byte(const std::string& dir, std::ofstream& tsv) {
    Record general = record_of(IMAGE_GEN);
    Record second = record_of(IMAGE_DIST);
    int b = 0;
    for (auto [record, form] : {std::pair{&general, &FORM_GEN}, std::pair{&second, &FORM_DIST}}) {
        for (const Field& f : form->fields) {
            std::string bytes;
            for (int i = 0; i + 1 < f.limit; ++i) bytes.push_back(static_cast<char>(b++ & 0xFF));
            place(*record, f, bytes);
        }
    }
    const std::string name = "every_byte.APP";
    write_file(dir + "/" + name, file_bytes(general, &second));
    tsv << "role\t" << hex(name) << '\t' << hex("dist") << '\n';
    answers_lines(tsv, name, "general", FORM_GEN, nullptr);
    answers_lines(tsv, name, "role", FORM_DIST, nullptr);
    return true;
}

bool write_bad(const std::string& dir, std::ofstream& tsv) {
    write_file(dir + "/short.APP", std::string(1234, 'x'));
    write_file(dir + "/noise.APP", std::string(2 * SCREEN_CELLS, 'x'));
    std::filesystem::create_directory(dir + "/folder.APP");
    write_file(dir + "/tiny.APP", "x");
    tsv << "bad\t" << hex("tiny.APP") << '\t' << hex("not an application (size 1 byte)") << '\n';
    tsv << "bad\t" << hex("short.APP") << '\t' << hex("not an application (size 1234 bytes)") << '\n';
    tsv << "bad\t" << hex("noise.APP") << '\t' << hex("not an application (no general form)") << '\n';
    tsv << "bad\t" << hex("folder.APP") << '\t' << hex("Is a directory") << '\n';
    tsv << "bad\t" << hex("missing.APP") << '\t' << hex("No such file or directory") << '\n';
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return fail("usage: make_fixtures DIR") ? 0 : 2;
    const std::string dir = argv[1];
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::ofstream tsv(dir + "/expected.tsv");
    const bool ok = write_runs(dir, tsv) && write_scrolled_runs(dir, tsv) && write_every_byte(dir, tsv) && write_bad(dir, tsv);
    tsv.close();
    return ok && tsv ? 0 : 1;
}
