// SPDX-License-Identifier: MIT
// The second kit (tests/support/kit): a made-up group of two roles, its
// screens drawn as .ANS with and without SAUCE and as .BIN.  One application
// per role on the full screen and line by line, the saved records read row
// by row, and the menu and the closing line where the kit puts them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/lines.h"
#include "app/support.h"
#include "kit/load.h"
#include "second_kit.h"
#include "support/files.h"
#include "support/script_link.h"
#include "support/temp_dir.h"

namespace {

// Row y of a saved record, its trailing blanks left out.
std::string record_row(const std::string& app, int record, int y) {
    std::string row = app.substr(static_cast<std::size_t>(record * SCREEN_CELLS + (y - 1) * SCREEN_COLS), SCREEN_COLS);
    row.erase(row.find_last_not_of(' ') + 1);
    return row;
}

std::string trimmed_row(const MemoryTerminal& term, int y) {
    std::string row = term.row(y);
    row.erase(row.find_last_not_of(' ') + 1);
    return row;
}

const std::vector<std::string> GENERAL = {"kestrel", "kestrel@frost.example", "Finland"};

struct RoleCase {
    const char* name;
    int role;
    std::vector<std::string> answers;
    // The role record's rows with their answers, as (row, text).
    std::vector<std::pair<int, std::string>> rows;
};
void PrintTo(const RoleCase& c, std::ostream* os) { *os << c.name; }

const RoleCase ROLE_CASES[] = {
    {"pixel", 1, {"Deluxe Paint", "cold blues", "12", "a harbour at night", "in sixteen colours"},
     {{6, "   Tools you paint with [Deluxe Paint                  ]"},
      {8, "   Colours you like     [cold blues                    ]"},
      {10, "   Years painting [12]"},
      {13, "   [a harbour at night                                                    ]"},
      {14, "   [in sixteen colours                                                    ]"}}},
    {"tracker", 2, {"Impulse Tracker", "https://example.org/tune.it"},
     {{6, "   Tracker you use [Impulse Tracker     ]"},
      {8, "   Link to a tune  [https://example.org/tune.it                       ]"}}},
};

std::vector<int> keys_of(int role, const std::vector<std::string>& own) {
    std::vector<int> keys = choose(role);
    for (const auto* answers : {&GENERAL, &own})
        for (const std::string& a : *answers) keys = keys + typed(a) + enters(1);
    return keys;
}

class SecondKitRole : public ::testing::TestWithParam<RoleCase> {};

TEST_P(SecondKitRole, SavesItsAnswersOnTheFullScreenAndTheSameLineByLine) {
    const RoleCase& c = GetParam();
    TempDir screen_dir;
    MemoryTerminal term;
    term.queue(keys_of(c.role, c.answers));
    RunSettings settings;
    settings.kit = &second_kit();
    ASSERT_FALSE(run_on(term, screen_dir.fd, settings));
    const std::string app = read_file(screen_dir.at("kestrel.APP"));
    ASSERT_EQ(app.size(), 2u * SCREEN_CELLS);
    EXPECT_EQ(record_row(app, 0, 6), "   Handle  [kestrel             ]");
    EXPECT_EQ(record_row(app, 0, 8), "   Mail    [kestrel@frost.example                   ]");
    EXPECT_EQ(record_row(app, 0, 10), "   Country [Finland             ]");
    for (const auto& [y, text] : c.rows) EXPECT_EQ(record_row(app, 1, y), text) << "row " << y;
    // The closing line where the kit puts it, in its colour.
    EXPECT_EQ(trimmed_row(term, 20), std::string(18, ' ') + "Your application was saved as   kestrel.APP");
    EXPECT_EQ(attr_at(term.video.data(), 19, 20), 14);

    TempDir line_dir;
    std::vector<std::string> script = {std::to_string(c.role)};
    script.insert(script.end(), GENERAL.begin(), GENERAL.end());
    script.emplace_back("S");
    script.insert(script.end(), c.answers.begin(), c.answers.end());
    script.emplace_back("S");
    ScriptLink link(script);
    const Failure end = run_lines(link, line_dir.fd, settings);
    EXPECT_FALSE(end) << end.line();
    EXPECT_EQ(read_file(line_dir.at("kestrel.APP")), app);
    ASSERT_GE(link.transcript.size(), 4u);
    EXPECT_EQ(link.transcript[0], "BITFROST application form, one question a line.");
    EXPECT_EQ(link.transcript[3].rfind("? repeats", 0), 0u) << link.transcript[3];
    EXPECT_EQ(link.transcript[4], "Your role: 1 pixeller, 2 tracker");
    const std::vector<std::string> closing(link.transcript.end() - 3, link.transcript.end());
    EXPECT_EQ(closing, (std::vector<std::string>{
                           "Your application was saved as kestrel.APP.",
                           "Zip your file with two of your works into kestrel.ZIP and upload it to Frostbite",
                           "BBS, the group's board."}));
}

INSTANTIATE_TEST_SUITE_P(EachRole, SecondKitRole, ::testing::ValuesIn(ROLE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SecondKit, TheMenuOpensInItsBoxInItsColoursAndMovesDown) {
    TempDir dir;
    MemoryTerminal term;
    term.queue({0, SCAN_DOWN, 27});
    RunSettings settings;
    settings.kit = &second_kit();
    ASSERT_FALSE(run_on(term, dir.fd, settings));
    ASSERT_EQ(term.frames.size(), 3u);
    std::string plain, lit;
    for (int i = 0; i < 19; ++i) plain += "0B", lit += "4F";
    const std::uint8_t* first = term.frames[0].video.data();
    EXPECT_EQ(screen_row(first, 11), std::string(28, ' ') + "\u2502 join as pixeller   \u2502" + std::string(30, ' '));
    EXPECT_EQ(attr_row(first, 11).substr(29 * 2, 19 * 2), lit);
    EXPECT_EQ(attr_row(first, 12).substr(29 * 2, 19 * 2), plain);
    const std::uint8_t* moved = term.frames[2].video.data();
    EXPECT_EQ(attr_row(moved, 11).substr(29 * 2, 19 * 2), plain);
    EXPECT_EQ(attr_row(moved, 12).substr(29 * 2, 19 * 2), lit);
}

TEST(SecondKit, LineModeWillNotSaveTheFormWithoutItsRequiredHandle) {
    TempDir dir;
    RunSettings settings;
    settings.kit = &second_kit();
    ScriptLink link({"2", "", "", "", "S", "1", "kestrel", "S", "", "", "Q"});
    const Failure end = run_lines(link, dir.fd, settings);
    EXPECT_FALSE(end) << end.line();
    EXPECT_EQ(link.left(), 0u);
    bool told = false;
    for (const std::string& line : link.transcript) told = told || line == "Handle must be answered: type 1 to answer it.";
    EXPECT_TRUE(told);
    EXPECT_EQ(link.transcript.back(), "The role form was not saved: kestrel.APP holds the general form.");
    EXPECT_EQ(read_file(dir.at("kestrel.APP")).size(), static_cast<std::size_t>(SCREEN_CELLS));
}

}  // namespace
