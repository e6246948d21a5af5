// The main screen's role menu and the Esc path, through whole runs.
#include <gtest/gtest.h>

#include "screens/images.h"
#include "support.h"

namespace {

constexpr std::uint8_t PLAIN = 0x07;
constexpr std::uint8_t LIT = 0x2A;

// The menu entries as the main screen shows them: row and label, by role.
struct Entry {
    int row;
    const char* label;
};
const Entry ENTRIES[] = {
    {0, ""},
    {17, "apply as musician"},
    {18, "  apply as coder "},
    {19, " apply as artist "},
    {20, " apply as dist/hq"},
};

// What the main screen should show: the image, with every entry the menu has
// drawn so far in the colours it was last drawn in.
struct MenuModel {
    Screen screen = screen_of(IMAGE_MAIN);
    int lit = 0;

    void draw(int role, std::uint8_t attr) { put_text(screen, 33, ENTRIES[role].row, ENTRIES[role].label, attr); }
    void move_to(int role) {
        draw(lit, PLAIN);
        draw(role, LIT);
        lit = role;
    }
    // The start: the coder entry plain, the musician entry lit.
    MenuModel() {
        draw(ROLE_CODE, PLAIN);
        draw(ROLE_MUSIC, LIT);
        lit = ROLE_MUSIC;
    }
};

// The cursor stays hidden on the menu, just behind the lit label.
void expect_menu_cursor(const CursorState& cursor, int lit) {
    EXPECT_EQ(cursor.x, 50);
    EXPECT_EQ(cursor.y, ENTRIES[lit].row);
    EXPECT_FALSE(cursor.visible);
}

// Esc on the menu ended the run: status 0, no error line, no file, the
// closing screen with the cursor shown just behind the entry that was lit.
void expect_left_by_esc(const Failure& end, const MemoryTerminal& term, const TempDir& dir, int lit) {
    EXPECT_FALSE(end) << end.line();
    EXPECT_TRUE(same_screen(term.video.data(), screen_of(IMAGE_END)));
    EXPECT_TRUE(term.cursor.visible);
    EXPECT_EQ(term.cursor.x, 50);
    EXPECT_EQ(term.cursor.y, ENTRIES[lit].row);
    EXPECT_EQ(term.keys_left(), 0u);
    EXPECT_TRUE(dir.names().empty());
}

TEST(Menu, StartsWithMusicianLitAndEscEndsOnTheClosingScreen) {
    TempDir dir;
    MemoryTerminal term;
    term.queue({27});
    const Failure end = run_on(term, dir.fd);

    ASSERT_EQ(term.frames.size(), 1u);
    EXPECT_TRUE(same_screen(term.frames[0].video.data(), MenuModel().screen));
    expect_menu_cursor(term.frames[0].cursor, ROLE_MUSIC);
    expect_left_by_esc(end, term, dir, ROLE_MUSIC);
}

TEST(Menu, EscAfterMovesLeavesTheCursorBehindTheLitEntry) {
    TempDir dir;
    MemoryTerminal term;
    term.queue({0, 80, 0, 80, 27});
    const Failure end = run_on(term, dir.fd);
    expect_left_by_esc(end, term, dir, ROLE_ARTIST);
}

// Each step is the keys of one move (or of a key that moves nothing) and the
// entry lit afterwards.  Down from 1 to 4 and on to 1 are the requests 2, 3,
// 4 and 1; up from 1 round to 1 are 8, 7, 6 and 5.
struct Step {
    std::vector<int> keys;
    int lit;
};

struct MoveCase {
    const char* name;
    std::vector<Step> steps;
};
void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

class MenuMoves : public ::testing::TestWithParam<MoveCase> {};

TEST_P(MenuMoves, EachMoveRedrawsTheTwoEntries) {
    TempDir dir;
    MemoryTerminal term;
    for (const Step& step : GetParam().steps) term.queue(step.keys);
    term.queue({27});
    const Failure end = run_on(term, dir.fd);
    ASSERT_FALSE(end) << end.line();

    MenuModel model;
    std::size_t frame = 0;
    for (const Step& step : GetParam().steps) {
        frame += step.keys.size();
        if (step.lit != model.lit) model.move_to(step.lit);
        ASSERT_LT(frame, term.frames.size());
        EXPECT_TRUE(same_screen(term.frames[frame].video.data(), model.screen)) << "after key " << frame;
        expect_menu_cursor(term.frames[frame].cursor, step.lit);
    }
    EXPECT_EQ(frame + 1, term.frames.size());
}

INSTANTIATE_TEST_SUITE_P(
    Runs, MenuMoves,
    ::testing::Values(
        MoveCase{"DownAllTheWayRound", {{{0, 80}, 2}, {{0, 80}, 3}, {{0, 80}, 4}, {{0, 80}, 1}}},
        MoveCase{"UpAllTheWayRound", {{{0, 72}, 4}, {{0, 72}, 3}, {{0, 72}, 2}, {{0, 72}, 1}}},
        MoveCase{"UpAndDownAgain", {{{0, 72}, 4}, {{0, 80}, 1}, {{0, 80}, 2}, {{0, 72}, 1}}},
        MoveCase{"CapitalHAndPMoveSmallOnesDoNot",
                 {{{'P'}, 2}, {{'p'}, 2}, {{'P'}, 3}, {{'h'}, 3}, {{'H'}, 2}, {{'H'}, 1}, {{'H'}, 4}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Keys that do nothing on the menu, extended keys as 0 and their scan code.
const std::vector<std::vector<int>> IGNORED_KEYS = {
    {'h'}, {'p'}, {'k'}, {'K'}, {'M'}, {'a'}, {' '}, {9}, {8}, {3}, {10}, {0x80}, {0xFF},
    {0, 75},  // Left
    {0, 77},  // Right
    {0, 71},  // Home
    {0, 79},  // End
    {0, 73},  // Page Up
    {0, 81},  // Page Down
    {0, 59},  // F1
    {0, 28},  // the scan code of Enter
    {0, 1},   // the scan code of Esc
};

TEST(Menu, OtherKeysChangeNothing) {
    TempDir dir;
    MemoryTerminal term;
    std::size_t count = 0;
    for (const auto& keys : IGNORED_KEYS) {
        term.queue(keys);
        count += keys.size();
    }
    term.queue({27});
    const Failure end = run_on(term, dir.fd);

    EXPECT_FALSE(end) << end.line();
    ASSERT_EQ(term.frames.size(), count + 1);
    const Screen first = MenuModel().screen;
    for (std::size_t i = 0; i < term.frames.size(); ++i) {
        EXPECT_TRUE(same_screen(term.frames[i].video.data(), first)) << "after key " << i;
        expect_menu_cursor(term.frames[i].cursor, ROLE_MUSIC);
    }
    EXPECT_TRUE(dir.names().empty());
}

// Enter fixes the lit role: the role form that follows the general form is
// that role's, visited field by field.
struct ChoiceCase {
    const char* name;
    std::vector<int> keys;
    int role;
};
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class MenuChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(MenuChoice, EnterChoosesTheLitRole) {
    const ChoiceCase& c = GetParam();
    const Form& form = *role_form(c.role);
    TempDir dir;
    MemoryTerminal term;
    term.queue(c.keys + enters(FORM_GEN.fields.size()) + enters(form.fields.size()));
    const Failure end = run_on(term, dir.fd);

    EXPECT_FALSE(end) << end.line();
    EXPECT_EQ(term.keys_left(), 0u);
    const std::size_t first = c.keys.size() + FORM_GEN.fields.size();
    ASSERT_EQ(term.frames.size(), first + form.fields.size());
    for (std::size_t i = 0; i < form.fields.size(); ++i) {
        EXPECT_EQ(term.frames[first + i].cursor.x, form.fields[i].col) << form.name << " field " << i + 1;
        EXPECT_EQ(term.frames[first + i].cursor.y, form.fields[i].row) << form.name << " field " << i + 1;
    }
    EXPECT_TRUE(same_screen(term.frames[first].video.data(), screen_of(form.image)));
    EXPECT_EQ(read_file(dir.at("noname.APP")).substr(SCREEN_CELLS), chars_of(form.image));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, MenuChoice,
    ::testing::Values(ChoiceCase{"EnterAtOnceIsMusician", {13}, ROLE_MUSIC},
                      ChoiceCase{"SmallHThenEnterIsMusician", {'h', 13}, ROLE_MUSIC},
                      ChoiceCase{"DownIsCoder", {0, 80, 13}, ROLE_CODE},
                      ChoiceCase{"TwiceCapitalPIsArtist", {'P', 'P', 13}, ROLE_ARTIST},
                      ChoiceCase{"UpIsDist", {0, 72, 13}, ROLE_DIST},
                      ChoiceCase{"RoundAndBackIsCoder", {0, 72, 0, 80, 0, 80, 'x', 13}, ROLE_CODE}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
