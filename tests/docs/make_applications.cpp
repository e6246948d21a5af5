// Writes the application files that the README's examples name into a fresh
// directory (the only argument), each made by running the form:
//
//   kestrel.APP, nyx.APP, vael.APP       complete (musician, artist, dist)
//   morrow.APP                           the general form alone
//   inbox/kestrel.APP, inbox/kestrel-2.APP, inbox/nyx.APP   an inbox's names
//   -0.APP                               a name that looks like an option, as
//                                        older versions formed from "-0", so
//                                        that a shown glob must be safe
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fixtures.h"
#include "support/temp_dir.h"

namespace {

// The applications.  Rules: one per line; `name` is where the file goes
// (below the output directory), `handle` what is typed as the handle,
// `general_only` keeps the first record alone.
struct Made {
    const char* name;
    const char* handle;
    int role;
    bool general_only;
};

const Made MADE[] = {
    // name                  handle     role          general_only
    {"kestrel.APP",          "kestrel", ROLE_MUSIC,   false},
    {"nyx.APP",              "nyx",     ROLE_ARTIST,  false},
    {"vael.APP",             "vael",    ROLE_DIST,    false},
    {"morrow.APP",           "morrow",  ROLE_CODE,    true},
    {"inbox/kestrel.APP",    "kestrel", ROLE_MUSIC,   false},
    {"inbox/kestrel-2.APP",  "kestrel", ROLE_CODE,    false},
    {"inbox/nyx.APP",        "nyx",     ROLE_ARTIST,  false},
    {"-0.APP",               "-0",      ROLE_CODE,    false},
};

bool make(const std::string& out, const Made& m, int seed) {
    Typed typed = sample_application(m.role, seed);
    typed.general[0] = m.handle;
    std::string error;
    const std::string bytes = saved_application(typed, m.general_only, &error);
    if (!error.empty()) {
        std::fprintf(stderr, "make_applications: %s: %s\n", m.name, error.c_str());
        return false;
    }
    const std::filesystem::path to = std::filesystem::path(out) / m.name;
    std::filesystem::create_directories(to.parent_path());
    write_file(to.string(), bytes);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: make_applications DIR\n", stderr);
        return 2;
    }
    std::filesystem::remove_all(argv[1]);
    std::filesystem::create_directories(argv[1]);
    int seed = 1;
    for (const Made& m : MADE) {
        if (!make(argv[1], m, seed++)) return 1;
    }
    return 0;
}
