// SPDX-License-Identifier: MIT
// The reader by a kit: the second kit's applications, saved by the run,
// read back by the same kit into JSON and CSV with its keys and into a
// gallery that names the group; a file of another kit is refused by name,
// never read by the wrong form.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/support.h"
#include "kit/load.h"
#include "second_kit.h"
#include "read/application.h"
#include "read/art.h"
#include "read/export.h"
#include "read/output.h"
#include "read/pack.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace {

// Saves an application of role number `role` of `kit` into `dir` as
// HANDLE.APP, its answers `answers` (the general form's, then the role's).
std::string saved(const TempDir& dir, const Kit& kit, int role, const std::vector<std::string>& answers) {
    std::vector<int> keys = choose(role);
    for (const std::string& a : answers) keys = keys + typed(a) + enters(1);
    MemoryTerminal term;
    term.queue(keys);
    RunSettings settings;
    settings.kit = &kit;
    EXPECT_FALSE(run_on(term, dir.fd, settings));
    return dir.at(answers.front() + ".APP");
}

TEST(KitRead, TakesTheRoleAndTheAnswersByTheKitsKeys) {
    TempDir dir;
    const std::string pixel = saved(dir, second_kit(), 1,
                                    {"kestrel", "kestrel@frost.example", "Finland", "Deluxe Paint", "cold blues", "12",
                                     "a harbour at night", "in sixteen colours"});
    const std::string tracker =
        saved(dir, second_kit(), 2, {"nyx", "", "Norway", "Impulse Tracker", "https://example.org/tune.it"});
    Application app;
    ASSERT_FALSE(load_application(pixel, app, posix_pread, second_kit()));
    ASSERT_NE(app.role.form, nullptr);
    EXPECT_STREQ(app.role.form->name, "pixel");
    std::string json;
    append_json(json, app, JsonLayout::ONE_LINE);
    const nlohmann::json doc = nlohmann::json::parse(json);
    EXPECT_EQ(doc["role"], "pixel");
    EXPECT_EQ(doc["answers"]["general"],
              (nlohmann::json{{"handle", "kestrel"}, {"mail", "kestrel@frost.example"}, {"country", "Finland"}}));
    EXPECT_EQ(doc["answers"]["role"], (nlohmann::json{{"tools", "Deluxe Paint"},
                                                      {"colours", "cold blues"},
                                                      {"years", "12"},
                                                      {"best_1", "a harbour at night"},
                                                      {"best_2", "in sixteen colours"}}));

    Application other;
    ASSERT_FALSE(load_application(tracker, other, posix_pread, second_kit()));
    std::string csv = csv_header(false, second_kit());
    append_csv_row(csv, other);
    EXPECT_EQ(csv,
              "file,role,handle,mail,country,pixel_tools,pixel_colours,pixel_years,pixel_best_1,pixel_best_2,"
              "tracker_tracker,tracker_tune,scrolled\r\n" +
                  tracker + ",tracker,nyx,,Norway,,,,,,Impulse Tracker,https://example.org/tune.it,general 0 role 0\r\n");
}

TEST(KitRead, RefusesAFileOfAnotherKitAsNotAnApplication) {
    TempDir dir;
    std::vector<std::string> builtin_answers(builtin_kit().general->fields.size() + FORM_CODE.fields.size());
    builtin_answers[0] = "vael";
    const std::string talverimond = saved(dir, builtin_kit(), ROLE_CODE, builtin_answers);
    const std::string bitfrost = saved(dir, second_kit(), 2, {"nyx", "", "", "", ""});
    Application app;
    EXPECT_EQ(load_application(talverimond, app, posix_pread, second_kit()).text, "not an application (no general form)");
    EXPECT_EQ(load_application(bitfrost, app, posix_pread).text, "not an application (no general form)");

    // The general form of one kit before the role form of another.
    write_file(dir.at("mixed.APP"), read_file(bitfrost).substr(0, SCREEN_CELLS) + read_file(talverimond).substr(SCREEN_CELLS));
    EXPECT_EQ(load_application(dir.at("mixed.APP"), app, posix_pread, second_kit()).text,
              "not an application (unknown role form)");
}

TEST(KitRead, TheGalleryNamesTheGroupAndHasAPagePerRole) {
    TempDir dir;
    const std::string pixel = saved(dir, second_kit(), 1, {"kestrel", "", "", "", "", "", "", ""});
    Application app;
    ASSERT_FALSE(load_application(pixel, app, posix_pread, second_kit()));
    Gallery gallery;
    ASSERT_FALSE(open_gallery(dir.at("gallery"), gallery, {}, second_kit()));
    ASSERT_FALSE(add_to_gallery(gallery, app));
    ASSERT_FALSE(finish_gallery(gallery));
    const std::string index = read_file(dir.at("gallery/index.html"));
    EXPECT_NE(index.find("<title>BITFROST applications</title>"), std::string::npos);
    EXPECT_NE(index.find("<h1>BITFROST applications</h1>"), std::string::npos);
    EXPECT_NE(index.find("<a href=\"pixel.html\">pixel (1)</a><a href=\"tracker.html\">tracker (0)</a>"),
              std::string::npos);
    EXPECT_EQ(index.find("TALVERIMOND"), std::string::npos);
    EXPECT_NE(read_file(dir.at("gallery/tracker.html")).find("<title>BITFROST applications: tracker</title>"),
              std::string::npos);
    EXPECT_NE(read_file(dir.at("gallery/feed.xml")).find("<author><name>BITFROST</name></author>"), std::string::npos);
}

TEST(KitRead, ThePacksDizAndTheArtsSauceNameTheGroup) {
    TempDir dir;
    const std::string pixel = saved(dir, second_kit(), 1, {"kestrel", "", "", "", "", "", "", ""});
    Application app;
    ASSERT_FALSE(load_application(pixel, app, posix_pread, second_kit()));
    const std::string diz = file_id_diz(1, {diz_line(app)}, 0, app.kit->group);
    EXPECT_EQ(diz.substr(0, diz.find('\r')), "BITFROST applications  1970-01");
    EXPECT_NE(diz.find("kestrel  pixel"), std::string::npos) << diz;
    EXPECT_EQ(sauce_of(app, 0).group, "BITFROST");
}

}  // namespace
