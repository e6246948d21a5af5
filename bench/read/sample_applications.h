// SPDX-License-Identifier: MIT
// The applications both reading benchmarks feed talread: every gap of the
// general form and of one role's form filled with answers drawn from a seed.
#pragma once

#include <cstddef>
#include <cstdint>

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
