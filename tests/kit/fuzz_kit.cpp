// SPDX-License-Identifier: MIT
// Fuzz target for the kit loader (libFuzzer).
//
// The input is a kit.json, a NUL byte and a screen file: every screen the
// table names reads as those bytes (its extension says how), every other
// name as missing.  The rules checked: any input gives faults or a kit;
// a kit holds every rule of kit/kit.h; faults leave the kit handed in as
// it was; no fault line holds a control byte.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "kit/load.h"

namespace {

void require(bool ok, const char* rule) {
    if (ok) return;
    std::fprintf(stderr, "kit loader broke a rule: %s\n", rule);
    std::abort();
}

void check_form(const Form& form) {
    require(form.image != nullptr && !form.fields.empty(), "a form with an image and fields");
    std::vector<bool> taken(SCREEN_CELLS);
    for (const Field& f : form.fields) {
        require(f.row >= 1 && f.row <= SCREEN_ROWS && f.col >= 1 && f.limit >= 2 && f.limit <= MOST_LIMIT,
                "a field within its ranges");
        require(f.col + f.limit - 2 <= SCREEN_COLS, "a gap within its row");
        for (int x = f.col; x <= f.col + f.limit - 2; ++x) {
            require(!taken[static_cast<std::size_t>(cell_index(x, f.row))], "no two gaps share a cell");
            taken[static_cast<std::size_t>(cell_index(x, f.row))] = true;
        }
    }
    for (int i = 0; i < SCREEN_CELLS; ++i) {
        const std::uint8_t c = form.image[2 * i];
        require(c >= 0x20 && c != 0x7F, "no control code in a screen");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string table(input.substr(0, nul));
    const std::string screen(nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1));
    const KitFileReader read = [&](const std::string& name, std::size_t most, std::string& bytes, std::string& why) {
        bytes = name == KIT_TABLE ? table : screen;
        if (name != KIT_TABLE && name.find(".") == std::string::npos) {
            why = "No such file or directory";
            return false;
        }
        if (bytes.size() > most) {
            why = "larger than " + std::to_string(most) + " bytes";
            return false;
        }
        return true;
    };
    Kit kit = builtin_kit();
    const std::vector<std::string> faults = make_kit("kit", read, kit);
    for (const std::string& line : faults)
        for (const char c : line) require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F, "a fault line of text");
    if (!faults.empty()) {
        require(kit.general == builtin_kit().general, "faults leave the kit as it was");
        return 0;
    }
    require(!kit.group.empty() && kit.group.size() <= GROUP_MOST, "a group's name");
    check_form(*kit.general);
    require(!kit.roles.empty() && kit.roles.size() <= static_cast<std::size_t>(kit.menu.bottom - kit.menu.top + 1),
            "roles the box holds");
    for (const Role& r : kit.roles) {
        require(r.menu_row >= kit.menu.top && r.menu_row <= kit.menu.bottom, "a menu row in the box");
        require(std::string_view(r.menu_label).size() <= kit.menu.width, "a label the box holds");
        check_form(*r.form);
    }
    require(kit.closing.row < SCREEN_ROWS && kit.closing.column + CLOSING_LINE_COLS - 1 <= SCREEN_COLS,
            "a closing line on the screen");
    return 0;
}
