// SPDX-License-Identifier: MIT
// The kit checker on a table of broken kits: each a copy of the second kit
// (tests/support/kit) with one thing broken, and the one line that names it.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kit/load.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The second kit copied into `dir`.
void copy_second_kit(const std::string& dir) {
    fs::create_directory(dir);
    for (const auto& entry : fs::directory_iterator(SECOND_KIT))
        write_file(dir + "/" + entry.path().filename().string(), read_file(entry.path().string()));
}

// kit.json of the kit in `dir` with the value at JSON pointer `at` set to
// `value` (JSON text).
void set_in_table(const std::string& dir, const std::string& at, const std::string& value) {
    nlohmann::json table = nlohmann::json::parse(read_file(dir + "/kit.json"));
    table[nlohmann::json::json_pointer(at)] = nlohmann::json::parse(value);
    write_file(dir + "/kit.json", table.dump(2));
}

std::string with_byte(std::string bytes, std::size_t at, char b) {
    bytes.at(at) = b;
    return bytes;
}

// A .scr drawing of blank cells, `glyph` (UTF-8) in its row 2, column 5.
std::string drawing_with(const std::string& glyph) {
    std::string out = "glyphs\n";
    for (int y = 1; y <= 25; ++y) out += y == 2 ? "|    " + glyph + std::string(75, ' ') + "|\n" : "|" + std::string(80, ' ') + "|\n";
    out += "colours\n";
    for (int y = 1; y <= 25; ++y) out += "|" + std::string(80, ' ') + "|\n";
    return out;
}

struct BrokenKit {
    const char* name;
    std::function<void(const std::string& dir)> breaks;
    const char* line;  // KIT stands for the kit's directory
};
void PrintTo(const BrokenKit& c, std::ostream* os) { *os << c.name; }

// Rules: one case per fault the checker names; each breaks one thing, and
// its line is the whole report.
const BrokenKit BROKEN[] = {
    {"GapPastTheScreen", [](const std::string& d) { set_in_table(d, "/roles/1/form/fields/0/column", "70"); },
     "KIT/kit.json: field tracker.tracker: its gap (20 cells from column 70) runs past column 80"},
    {"GapOverAnother", [](const std::string& d) { set_in_table(d, "/roles/0/form/fields/1/row", "6"); },
     "KIT/kit.json: field pixel.colours: its gap is over the gap of field pixel.tools at row 6, column 26"},
    {"LimitPastTheLineBuffer", [](const std::string& d) { set_in_table(d, "/general/fields/1/limit", "79"); },
     "KIT/kit.json: field general.mail: 'limit' 79 is not within 2 to 78"},
    {"RowOffTheScreen", [](const std::string& d) { set_in_table(d, "/general/fields/2/row", "26"); },
     "KIT/kit.json: field general.country: 'row' 26 is not within 1 to 25"},
    {"KeyUsedTwice", [](const std::string& d) { set_in_table(d, "/roles/0/form/fields/4/key", "\"best_1\""); },
     "KIT/kit.json: field pixel.best_1: key 'best_1' is used twice in form pixel"},
    {"KeyNotAName", [](const std::string& d) { set_in_table(d, "/roles/1/form/fields/1/key", "\"Tune!\""); },
     "KIT/kit.json: field tracker.2: 'key' must be 1 to 32 lower-case letters, digits and '_', from a letter"},
    {"MenuRowOutsideTheBox", [](const std::string& d) { set_in_table(d, "/roles/1/menu_row", "14"); },
     "KIT/kit.json: role tracker: menu row 14 is outside the menu's box (rows 10 to 13)"},
    {"MenuRowTaken", [](const std::string& d) { set_in_table(d, "/roles/1/menu_row", "11"); },
     "KIT/kit.json: role tracker: menu row 11 is taken by role pixeller"},
    {"MoreRolesThanTheBoxHolds", [](const std::string& d) { set_in_table(d, "/menu/bottom", "10"); },
     "KIT/kit.json: roles: must list 1 to 1 roles (the rows of the menu's box)"},
    {"MenuLabelWiderThanTheBox", [](const std::string& d) { set_in_table(d, "/roles/0/menu_label", "\"join us as a pixeller!\""); },
     "KIT/kit.json: role pixeller: 'menu_label' is 22 characters, wider than the menu's box (20)"},
    {"MenuLabelOutsideCodePage437", [](const std::string& d) { set_in_table(d, "/roles/0/menu_label", "\"join as \u30d4\""); },
     "KIT/kit.json: role pixeller: 'menu_label' holds a character outside code page 437, or a control code"},
    {"MenuColourOutOfRange", [](const std::string& d) { set_in_table(d, "/menu/highlight", "[15, 8]"); },
     "KIT/kit.json: menu: 'highlight' is not [colour 0 to 15, background 0 to 7]"},
    {"UnknownMember", [](const std::string& d) { set_in_table(d, "/menu/colour", "3"); },
     "KIT/kit.json: menu: unknown member 'colour'"},
    {"ClosingLineOnTheLastRow", [](const std::string& d) { set_in_table(d, "/closing/row", "25"); },
     "KIT/kit.json: closing: 'row' 25 is not within 1 to 24"},
    {"GroupNameTooLong", [](const std::string& d) { set_in_table(d, "/group", "\"THE BITFROST DEMO CREW\""); },
     "KIT/kit.json: group: 'group' must be 1 to 20 printable ASCII characters"},
    {"FormNameTwice", [](const std::string& d) { set_in_table(d, "/roles/1/form/name", "\"pixel\""); },
     "KIT/kit.json: role tracker: form name 'pixel' is used twice"},
    {"NoGeneralForm", [](const std::string& d) { set_in_table(d, "/general", "null"); },
     "KIT/kit.json: general: not an object"},
    {"NotJson", [](const std::string& d) { write_file(d + "/kit.json", "{\n  \"group\": \"BITFROST\",\n  roles\n}\n"); },
     "KIT/kit.json:3:3: syntax error while parsing object key - invalid literal; last read: '\"BITFROST\",<U+000A>  r'; expected string literal"},
    {"NestedTooDeep", [](const std::string& d) { write_file(d + "/kit.json", "{\"a\":\n" + std::string(9, '[')); },
     "KIT/kit.json:2:8: nested deeper than 8"},
    {"ScreenPathOutOfTheKit", [](const std::string& d) { set_in_table(d, "/end", "\"../end.bin\""); },
     "KIT/../end.bin: outside the kit's directory"},
    {"ScreenPathAbsolute", [](const std::string& d) { set_in_table(d, "/end", "\"/etc/passwd\""); },
     "KIT//etc/passwd: outside the kit's directory"},
    {"SymlinkOutOfTheKit",
     [](const std::string& d) {
         write_file(d + "/../outside.bin", read_file(d + "/end.bin"));
         fs::remove(d + "/end.bin");
         fs::create_symlink("../outside.bin", d + "/end.bin");
     },
     "KIT/end.bin: outside the kit's directory"},
    {"ScreenMissing", [](const std::string& d) { fs::remove(d + "/end.bin"); },
     "KIT/end.bin: No such file or directory"},
    {"ScreenNotARegularFile",
     [](const std::string& d) {
         fs::remove(d + "/end.bin");
         fs::create_directory(d + "/end.bin");
     },
     "KIT/end.bin: not a regular file"},
    {"ScreenUnreadable",
     [](const std::string& d) {
         fs::remove(d + "/end.bin");
         mkfifo((d + "/end.bin").c_str(), 0600);
     },
     "KIT/end.bin: not a regular file"},
    {"ScreenTooLarge", [](const std::string& d) { write_file(d + "/end.bin", std::string(64 * 1024 + 1, ' ')); },
     "KIT/end.bin: larger than 65536 bytes"},
    {"BinaryTextOfTheWrongSize", [](const std::string& d) { write_file(d + "/end.bin", read_file(d + "/end.bin").substr(0, 3999)); },
     "KIT/end.bin: 3999 bytes of binary text, not 4000 (80x25 cells of character and attribute)"},
    {"BinaryTextWiderBySauce", [](const std::string& d) { write_file(d + "/end.bin", with_byte(read_file(d + "/end.bin"), 4001 + 95, 66)); },
     "KIT/end.bin: drawn 132 columns wide (SAUCE); a screen is 80x25"},
    {"ControlCodeInACell", [](const std::string& d) { write_file(d + "/pixel.bin", with_byte(read_file(d + "/pixel.bin"), 2 * (2 * 80 + 4), 7)); },
     "KIT/pixel.bin:3:5: control code 0x07 in a cell; no screen may hold one"},
    {"BrightBackgroundUnderIce",
     [](const std::string& d) {
         std::string bin = with_byte(read_file(d + "/end.bin"), 1, '\x81');
         write_file(d + "/end.bin", with_byte(bin, 4001 + 105, 1));
     },
     "KIT/end.bin:1:1: bright background (iCE colours), which the form's terminals show as blink"},
    {"AnsiWiderBySauce", [](const std::string& d) { write_file(d + "/main.ans", with_byte(read_file(d + "/main.ans"), read_file(d + "/main.ans").size() - 128 + 96, static_cast<char>(132))); },
     "KIT/main.ans: drawn 132 columns wide (SAUCE); a screen is 80x25"},
    {"AnsiTallerThanTheScreen", [](const std::string& d) { write_file(d + "/tracker.ans", read_file(d + "/tracker.ans") + "\r\nmore"); },
     "KIT/tracker.ans: draws below row 25; a screen is 80x25"},
    {"DrawingGlyphOutsideCodePage437",
     [](const std::string& d) {
         write_file(d + "/end.scr", drawing_with("\u30d4"));
         set_in_table(d, "/end", "\"end.scr\"");
     },
     "KIT/end.scr:3:6: U+30D4 '\u30d4' is not a character of code page 437"},
    {"RoleFormsAlikeAboveTheirGaps", [](const std::string& d) { set_in_table(d, "/roles/1/form/screen", "\"pixel.bin\""); },
     "KIT/kit.json: role tracker: its form shows what role pixeller's does above their first gaps, so a saved file "
     "could not tell them apart"},
    {"NotAScreenFile", [](const std::string& d) { set_in_table(d, "/end", "\"kit.json\""); },
     "KIT/kit.json: not a screen (.BIN, .ANS or .scr)"},
};

class KitCheck : public ::testing::TestWithParam<BrokenKit> {};

TEST_P(KitCheck, NamesTheOneFault) {
    TempDir tmp;
    const std::string dir = tmp.at("kit");
    copy_second_kit(dir);
    GetParam().breaks(dir);
    Kit kit = builtin_kit();
    const std::vector<std::string> faults = load_kit(dir, kit);
    std::string want = GetParam().line;
    want.replace(0, 3, dir);
    EXPECT_EQ(faults, std::vector<std::string>{want});
    EXPECT_EQ(kit.group, "TALVERIMOND") << "a kit with a fault is never handed on";
}

INSTANTIATE_TEST_SUITE_P(Broken, KitCheck, ::testing::ValuesIn(BROKEN),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KitCheck, TheSecondKitIsSoundAndADirectoryThatIsNoneIsNamed) {
    Kit kit = builtin_kit();
    EXPECT_EQ(load_kit(SECOND_KIT, kit), std::vector<std::string>{});
    EXPECT_EQ(kit.group, "BITFROST");
    TempDir tmp;
    EXPECT_EQ(load_kit(tmp.at("none"), kit), std::vector<std::string>{tmp.at("none") + ": No such file or directory"});
}

}  // namespace
