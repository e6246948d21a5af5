// SPDX-License-Identifier: MIT
// The built-in kit written out and loaded back: the same tables, and runs
// that show the same frames, send the same bytes and save the same files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/support.h"
#include "console/render.h"
#include "kit/export.h"
#include "kit/load.h"
#include "screens/images.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace {

// The built-in kit, exported into `dir` and loaded from there.
Kit exported(const TempDir& dir) {
    const Failure f = export_kit(builtin_kit(), dir.at("kit"), "20270103");
    EXPECT_FALSE(f) << f.line();
    Kit kit = builtin_kit();
    const std::vector<std::string> faults = load_kit(dir.at("kit"), kit);
    EXPECT_TRUE(faults.empty()) << faults.front();
    return kit;
}

void expect_same_form(const Form& a, const Form& b) {
    EXPECT_STREQ(a.name, b.name);
    EXPECT_EQ(std::memcmp(a.image, b.image, SCREEN_BYTES), 0) << a.name;
    ASSERT_EQ(a.fields.size(), b.fields.size()) << a.name;
    for (std::size_t i = 0; i < a.fields.size(); ++i) {
        const Field& f = a.fields[i];
        const Field& g = b.fields[i];
        EXPECT_EQ(std::tuple(f.row, f.col, f.limit, std::string(f.key), std::string(f.label), f.required),
                  std::tuple(g.row, g.col, g.limit, std::string(g.key), std::string(g.label), g.required))
            << a.name << " field " << i + 1;
    }
}

TEST(ExportedKit, HoldsTheBuiltInKitsTablesAndScreens) {
    TempDir dir;
    const Kit kit = exported(dir);
    const Kit& built = builtin_kit();
    EXPECT_NE(kit.main, built.main) << "loaded from the files, not the built-in one";
    EXPECT_EQ(kit.group, "TALVERIMOND");
    EXPECT_EQ(std::memcmp(kit.main, built.main, SCREEN_BYTES), 0);
    EXPECT_EQ(std::memcmp(kit.end, built.end, SCREEN_BYTES), 0);
    EXPECT_EQ(std::memcmp(&kit.menu, &built.menu, sizeof kit.menu), 0);
    EXPECT_EQ(std::tuple(kit.closing.column, kit.closing.row, kit.closing.color),
              std::tuple(built.closing.column, built.closing.row, built.closing.color));
    ASSERT_EQ(kit.closing.spoken.size(), built.closing.spoken.size());
    for (std::size_t i = 0; i < kit.closing.spoken.size(); ++i)
        EXPECT_STREQ(kit.closing.spoken[i], built.closing.spoken[i]);
    expect_same_form(*kit.general, *built.general);
    ASSERT_EQ(kit.roles.size(), built.roles.size());
    for (std::size_t i = 0; i < kit.roles.size(); ++i) {
        EXPECT_EQ(kit.roles[i].menu_row, built.roles[i].menu_row);
        EXPECT_STREQ(kit.roles[i].menu_label, built.roles[i].menu_label);
        EXPECT_STREQ(kit.roles[i].spoken, built.roles[i].spoken);
        expect_same_form(*kit.roles[i].form, *built.roles[i].form);
    }
}

TEST(ExportedKit, EachScreenIsBinaryTextWithItsSauce) {
    TempDir dir;
    ASSERT_FALSE(export_kit(builtin_kit(), dir.at("kit"), "20270103"));
    const std::string bin = read_file(dir.at("kit/main.bin"));
    ASSERT_EQ(bin.size(), 4000u + 1 + 128);
    EXPECT_EQ(bin.substr(0, 4000), std::string(reinterpret_cast<const char*>(IMAGE_MAIN), 4000));
    EXPECT_EQ(bin[4000], '\x1A');
    EXPECT_EQ(bin.substr(4001, 7 + 35), "SAUCE00" + std::string("TALVERIMOND main screen").append(12, ' '));
    EXPECT_EQ(bin.substr(4001 + 82, 8), "20270103");
    EXPECT_EQ(bin[4001 + 94], 5) << "binary text";
    EXPECT_EQ(bin[4001 + 95], 40) << "80 columns, halved";
}

TEST(ExportedKit, NoFileIsReplaced) {
    TempDir dir;
    ASSERT_FALSE(export_kit(builtin_kit(), dir.at("kit"), "20270103"));
    write_file(dir.at("kit/kit.json"), "{}");
    const Failure again = export_kit(builtin_kit(), dir.at("kit"), "20270103");
    EXPECT_EQ(again.line(), "talapply: " + dir.at("kit") + "/kit.json: File exists\n");
    EXPECT_EQ(read_file(dir.at("kit/kit.json")), "{}");
}

// The keys of a whole run as role number `role`: every field answered with
// its key, the handle "kestrel".
std::vector<int> run_keys(const Kit& kit, int role) {
    std::vector<int> keys = choose(role);
    for (const Form* form : {kit.general, role_form(kit, role)})
        for (const Field& f : form->fields)
            keys = keys + typed(&f == &kit.general->fields[0] ? "kestrel" : std::string(f.key).substr(0, f.limit - 1u)) +
                   enters(1);
    return keys;
}

// The bytes a terminal of `profile` is sent for every frame of `term`.
std::string wire_bytes(const MemoryTerminal& term, const Profile& profile) {
    Renderer r(profile);
    std::string out;
    for (const MemoryTerminal::Frame& f : term.frames) r.frame(f.video.data(), f.cursor, out);
    r.frame(term.video.data(), term.cursor, out);
    return out;
}

class ExportedRole : public ::testing::TestWithParam<int> {};

TEST_P(ExportedRole, ShowsTheSameFramesSendsTheSameBytesAndSavesTheSameFile) {
    TempDir kit_dir;
    const Kit kit = exported(kit_dir);
    const int role = GetParam();

    TempDir built_dir;
    MemoryTerminal built;
    built.queue(run_keys(builtin_kit(), role));
    ASSERT_FALSE(run_on(built, built_dir.fd));

    TempDir loaded_dir;
    MemoryTerminal loaded;
    loaded.queue(run_keys(kit, role));
    RunSettings settings;
    settings.kit = &kit;
    ASSERT_FALSE(run_on(loaded, loaded_dir.fd, settings));

    ASSERT_EQ(loaded.frames.size(), built.frames.size());
    for (std::size_t i = 0; i < built.frames.size(); ++i) {
        ASSERT_TRUE(loaded.frames[i].video == built.frames[i].video) << "frame " << i;
        EXPECT_EQ(std::tuple(loaded.frames[i].cursor.x, loaded.frames[i].cursor.y, loaded.frames[i].cursor.visible),
                  std::tuple(built.frames[i].cursor.x, built.frames[i].cursor.y, built.frames[i].cursor.visible));
    }
    EXPECT_TRUE(loaded.video == built.video);
    for (const Profile& p : {Profile{}, Profile{Emulation::ANSI_BBS, Charset::CP437, false}})
        EXPECT_EQ(wire_bytes(loaded, p), wire_bytes(built, p));

    const std::string app = read_file(built_dir.at("kestrel.APP"));
    ASSERT_EQ(app.size(), 4000u);
    EXPECT_EQ(read_file(loaded_dir.at("kestrel.APP")), app);
}

INSTANTIATE_TEST_SUITE_P(EachRole, ExportedRole, ::testing::Values(ROLE_MUSIC, ROLE_CODE, ROLE_ARTIST, ROLE_DIST),
                         [](const auto& info) { return std::string(role_form(info.param)->name); });

}  // namespace
