// SPDX-License-Identifier: MIT
// The applications both reading benchmarks feed talread: every gap of the
// general form and of one role's form filled with answers drawn from a seed.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "kit/forms.h"
#include "console/screen.h"
#include "read/application.h"
#include "screens/images.h"

// Printable code page 437 bytes for the answers: ASCII letters and digits,
// accented letters and blocks, a few of the glyphs below 0x20 (♥ § ☺ ○), and
// the characters HTML and JSON escape.
inline constexpr char ANSWER_BYTES[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 "
    "\x81\x82\x84\x86\x8e\x94\x99\x9a\xa4\xa5\xb0\xb1\xb2\xdb\x15\x03\x01\x09<>&\"";

// Fills every gap of `form` in `record` with answers drawn from `seed`.
inline void fill(Record& record, const Form& form, std::uint32_t& seed) {
    for (const Field& f : form.fields) {
        for (int i = 0; i + 1 < f.limit; ++i) {
            seed = seed * 1664525u + 1013904223u;
            record[static_cast<std::size_t>(cell_index(f.col + i, f.row))] =
                static_cast<std::uint8_t>(ANSWER_BYTES[(seed >> 8) % (sizeof ANSWER_BYTES - 1)]);
        }
    }
}

// Application number n: the general form and role n % 4 + 1, filled in.
inline void sample_application(int n, std::uint32_t& seed, Record& general, Record& second) {
    const Form& role = *role_form(1 + n % 4);
    general = record_of(IMAGE_GEN);
    second = record_of(role.image);
    fill(general, FORM_GEN, seed);
    fill(second, role, seed);
}

// Writes application number n into `dir` as A00042.APP, modified at
// `mtime`: both records, or the general form's alone unless `complete`.
// Its name, or "" when it could not be written.
inline std::string write_sample(const std::string& dir, int n, std::uint32_t& seed, bool complete, std::time_t mtime) {
    Record general;
    Record second;
    sample_application(n, seed, general, second);
    char name[32];
    std::snprintf(name, sizeof name, "A%05d.APP", n);
    const std::string path = dir + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return "";
    bool ok = std::fwrite(general.data(), 1, general.size(), f) == general.size();
    if (complete) ok = ok && std::fwrite(second.data(), 1, second.size(), f) == second.size();
    ok = std::fclose(f) == 0 && ok;
    const timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ok = ok && utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
    return ok ? name : "";
}
