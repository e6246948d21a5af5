// Pasted text (KEY_PASTED from the key decoder) in whole runs: it goes into
// the field where it lands and nowhere else, and never acts on the menu.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/keys.h"
#include "screens/images.h"
#include "support.h"

namespace {

std::vector<int> pasted(const std::vector<int>& codes) {
    std::vector<int> out;
    for (const int c : codes) out.push_back(c | KEY_PASTED);
    return out;
}

std::vector<int> pasted(std::string_view text) {
    std::vector<int> codes;
    for (const unsigned char c : text) codes.push_back(c);
    return pasted(codes);
}

// 400 lines as the decoder gives them from a bracketed paste: each line end
// a blank.
std::string four_hundred_lines() {
    std::string s;
    for (int i = 1; i <= 400; ++i) s += "line " + std::to_string(i) + " ";
    return s + "touch MARKER ";
}

// Codes that would move the highlight, choose, leave or wrap on the menu
// if they were typed.
const std::vector<int> MENU_KEYS = {'P', 'H', 0, SCAN_DOWN, 0, SCAN_UP, 13, 27, 10, 8};

TEST(Paste, OnTheMenuNothingHappens) {
    MemoryTerminal term;
    term.queue(pasted(MENU_KEYS) + pasted(four_hundred_lines()) + std::vector<int>{27});
    TempDir dir;
    ASSERT_FALSE(run_on(term, dir.fd));
    // Only the typed Esc was acted on: it left the menu from the musician
    // entry, no file made.
    EXPECT_TRUE(same_screen(term.video.data(), screen_of(IMAGE_END)));
    EXPECT_EQ(term.cursor.y, 17);
    EXPECT_TRUE(dir.names().empty());
    // While the paste came, the menu stood as it started (the coder entry
    // drawn plain, the musician entry lit).
    const MemoryTerminal::Frame& before_esc = term.frames.back();
    Screen start = screen_of(IMAGE_MAIN);
    put_text(start, 33, 18, "  apply as coder ", 0x07);
    put_text(start, 33, 17, "apply as musician", 0x2A);
    EXPECT_TRUE(same_screen(before_esc.video.data(), start));
}

TEST(Paste, OnTheMenuThenTypedKeysStillWork) {
    MemoryTerminal term;
    term.queue(pasted(MENU_KEYS) + std::vector<int>{0, SCAN_DOWN} + pasted(MENU_KEYS) + enters(1));
    term.queue(enters(FORM_GEN.fields.size()) + enters(FORM_CODE.fields.size()));
    TempDir dir;
    ASSERT_FALSE(run_on(term, dir.fd));
    ASSERT_EQ(dir.names(), std::vector<std::string>{"noname.APP"});
    // One Down: the coder's form was read.
    EXPECT_EQ(read_file(dir.at("noname.APP")), chars_of(IMAGE_GEN) + chars_of(IMAGE_CODE));
}

// A paste of many lines into the handle fills the gap with its first
// characters, line ends as blanks, and stays in the field until Enter is
// typed.  Control codes in pasted text are blanks, never Enter or erase.
TEST(Paste, IntoAFieldStaysInTheField) {
    const Field& handle = FORM_GEN.fields[0];  // 22 characters
    const std::string text = "a\rb\bc" + four_hundred_lines();
    MemoryTerminal term;
    term.queue(enters(1) + pasted(text));
    const std::size_t pasted_end = 1 + text.size();
    // Then typed: one Backspace, "Z", Enter, and Enter on every other field.
    term.queue(std::vector<int>{8, 'Z'} + enters(1) + enters(FORM_GEN.fields.size() - 1) +
               enters(FORM_MUSIC.fields.size()));
    TempDir dir;
    ASSERT_FALSE(run_on(term, dir.fd));

    const std::string first = "a b c" + four_hundred_lines().substr(0, handle.limit - 1u - 5u);
    Screen after_paste = screen_of(IMAGE_GEN);
    put_text(after_paste, handle.col, handle.row, first, TYPED);
    const MemoryTerminal::Frame& f = term.frames.at(pasted_end);
    EXPECT_TRUE(same_screen(f.video.data(), after_paste));
    EXPECT_EQ(f.cursor.x, handle.col + handle.limit - 1);
    EXPECT_EQ(f.cursor.y, handle.row);

    // The typed Backspace and Z edited the pasted answer's last character.
    Screen want = screen_of(IMAGE_GEN);
    put_text(want, handle.col, handle.row, first.substr(0, first.size() - 1) + "Z", TYPED);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"a_b_clin.APP"});
    EXPECT_EQ(read_file(dir.at("a_b_clin.APP")), chars_of(want.data()) + chars_of(IMAGE_MUSIC));
}

}  // namespace
