// Writes the applications that readback.py reads back through talread, and
// what is known about each, into a fresh directory (the only argument):
//
//   expected.tsv, one line per fact, tab-separated, text fields in hex
//   (UTF-8 bytes; "-" for unknown):
//     role    FILE  ROLE-NAME | -          (- : incomplete)
//     answer  FILE  general|role  KEY  ROW  COL  LIMIT  TYPED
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

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void answers_lines(std::ofstream& tsv, const std::string& file, const char* section, const Form& form,
                   const std::vector<std::string>* typed) {
    for (std::size_t i = 0; i < form.fields.size(); ++i) {
        const Field& f = form.fields[i];
        tsv << "answer\t" << hex(file) << '\t' << section << '\t' << f.key << '\t' << int(f.row) << '\t'
            << int(f.col) << '\t' << int(f.limit) << '\t' << (typed != nullptr ? hex((*typed)[i]) : "-") << '\n';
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
        const std::string run_dir = dir + "/run";
        std::filesystem::create_directory(run_dir);
        std::string error;
        const RunResult run = run_application(run_dir, typed, &error);
        if (!error.empty()) return fail(error);
        const std::string name = std::string("run_") + form.name + ".APP";
        const std::string bytes = read_all(run.path);
        std::filesystem::remove_all(run_dir);
        if (!write_file(dir + "/" + name, bytes)) return fail("cannot write " + name);
        tsv << "role\t" << hex(name) << '\t' << hex(form.name) << '\n';
        answers_lines(tsv, name, "general", FORM_GEN, &typed.general);
        answers_lines(tsv, name, "role", form, &typed.answers);
        if (role != ROLE_MUSIC) continue;
        const std::string hostile = "esc\x1b[31m\x9b.APP";
        const std::string incomplete = "incomplete.APP";
        if (!write_file(dir + "/" + hostile, bytes) || !write_file(dir + "/" + incomplete, bytes.substr(0, 2000))) {
            return fail("cannot write the copies");
        }
        tsv << "role\t" << hex(hostile) << '\t' << hex(form.name) << '\n';
        answers_lines(tsv, hostile, "general", FORM_GEN, &typed.general);
        answers_lines(tsv, hostile, "role", form, &typed.answers);
        tsv << "role\t" << hex(incomplete) << "\t-\n";
        answers_lines(tsv, incomplete, "general", FORM_GEN, &typed.general);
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
    if (!write_file(dir + "/" + name, file_bytes(general, &second))) return fail("cannot write " + name);
    tsv << "role\t" << hex(name) << '\t' << hex("dist") << '\n';
    answers_lines(tsv, name, "general", FORM_GEN, nullptr);
    answers_lines(tsv, name, "role", FORM_DIST, nullptr);
    return true;
}

bool write_bad(const std::string& dir, std::ofstream& tsv) {
    if (!write_file(dir + "/short.APP", std::string(1234, 'x'))) return fail("cannot write short.APP");
    if (!write_file(dir + "/noise.APP", std::string(4000, 'x'))) return fail("cannot write noise.APP");
    std::filesystem::create_directory(dir + "/folder.APP");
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
    const bool ok = write_runs(dir, tsv) && write_every_byte(dir, tsv) && write_bad(dir, tsv);
    tsv.close();
    return ok && tsv ? 0 : 1;
}
