// The art writers in memory: the picture against the colour view of
// applications made by running the form, SAUCE's layout, the PNG's size,
// and the names made from hostile file names.  (The files themselves are read
// back by real consumers in art_check.py.)
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/cp437.h"
#include "console/sgr.h"
#include "fixtures.h"
#include "read/art.h"
#include "read/export.h"
#include "read/gallery.h"
#include "read/outdir.h"
#include "read/output.h"
#include "read/png.h"
#include "read/sha256.h"
#include "support/temp_dir.h"

namespace {

// The colour view of `app` as (glyph, attribute) per cell, 80 x 50 (or 25).
std::vector<std::pair<std::string, int>> colour_view_cells(const Application& app) {
    std::map<std::string, int> attrs;
    for (int a = 0; a < 256; ++a) {
        std::string s;
        append_sgr(s, static_cast<std::uint8_t>(a));
        attrs.emplace(s, a);
    }
    std::string view;
    append_text_view(view, app, true);
    std::vector<std::pair<std::string, int>> cells;
    std::size_t pos = view.find('\n') + 1;  // past the header line
    int attr = -1;
    while (pos < view.size()) {
        if (view.compare(pos, 5, "\x1b[0m\n") == 0) {
            pos += 5;
            continue;
        }
        if (view[pos] == '\x1b') {
            const std::size_t end = view.find('m', pos);
            const auto it = attrs.find(view.substr(pos, end + 1 - pos));
            EXPECT_NE(it, attrs.end()) << "unknown sequence at " << pos;
            attr = it == attrs.end() ? -1 : it->second;
            pos = end + 1;
            continue;
        }
        const std::size_t start = pos;
        char32_t cp = 0;
        EXPECT_TRUE(next_utf8(view, &pos, &cp));
        cells.emplace_back(view.substr(start, pos - start), attr);
    }
    return cells;
}

Application application_of(const std::string& path) {
    Application app;
    const Failure f = load_application(path, app);
    EXPECT_FALSE(f) << f.text;
    return app;
}

Application general_only(const Record& general) {
    Application app;
    app.general = SavedForm{general, &FORM_GEN, 0};
    return app;
}

// Every role, run through the form with a handle of glyphs below 0x20, a Tab
// and letters outside ASCII, and again with both screens scrolled by Ctrl-J:
// the picture is what the colour view shows, and its characters are the
// screens the applicant saw when saving.
TEST(Art, PictureIsTheColourViewOfTheForm) {
    for (int run_no = 0; run_no < 8; ++run_no) {
        const int role = ROLE_MUSIC + run_no % 4;
        const bool scrolled = run_no >= 4;
        TempDir dir;
        Typed typed = sample_application(role, role);
        typed.general[0] = "§ ♥ ☺ kestrel";
        typed.general[1] = "Jürgen\tMöller";
        if (scrolled) {
            typed.general.back() = SCROLLING_ANSWER;
            if (role_form(role)->fields.back().row == 20) typed.answers.back() = SCROLLING_ANSWER;
        }
        std::string error;
        const RunResult run = run_application(dir.path, typed, &error);
        ASSERT_EQ(error, "");
        const Application app = application_of(run.path);
        ASSERT_EQ(app.general.scrolled, scrolled ? 2 : 0);
        const Picture pic = picture_of(app);
        const auto view = colour_view_cells(app);
        ASSERT_EQ(view.size(), ART_CELLS);
        for (std::size_t cell = 0; cell < ART_CELLS; ++cell) {
            std::string glyph;
            append_glyph(glyph, pic[2 * cell]);
            ASSERT_EQ(glyph, view[cell].first) << "role " << role << " cell " << cell;
            ASSERT_EQ(pic[2 * cell + 1], view[cell].second) << "role " << role << " cell " << cell;
            const Screen& seen = cell < SCREEN_CELLS ? run.general : run.role;
            ASSERT_EQ(pic[2 * cell], seen[2 * (cell % SCREEN_CELLS)]) << "role " << role << " cell " << cell;
        }
        std::string bin;
        append_bin(bin, pic, sauce_of(app, 0));
        ASSERT_EQ(bin.size(), ART_BYTES + 1 + SAUCE_BYTES);
        EXPECT_EQ(std::memcmp(bin.data(), pic.data(), ART_BYTES), 0);
        const std::string sauce = bin.substr(ART_BYTES + 1);
        EXPECT_EQ(sauce.substr(7, 35), std::string("\x15 \x03 \x01 kestrel applies as ") + role_form(role)->name +
                                           std::string(35 - 25 - std::strlen(role_form(role)->name), ' '));
    }
}

// An incomplete application keeps the full picture: the second screen blank.
TEST(Art, IncompleteApplicationHasABlankSecondScreen) {
    Record general = record_of(FORM_GEN.image);
    place(general, FORM_GEN.fields[0], "a-handle-of-22-letters");
    const Application app = general_only(general);
    const Picture pic = picture_of(app);
    for (std::size_t cell = SCREEN_CELLS; cell < ART_CELLS; ++cell) {
        ASSERT_EQ(pic[2 * cell], ' ');
        ASSERT_EQ(pic[2 * cell + 1], BLANK_ATTR);
    }
    const Sauce s = sauce_of(app, 951782400);
    EXPECT_EQ(s.date, "20000229");
    EXPECT_EQ(s.title, "a-handle-of-22-letters, incomplete");
    EXPECT_EQ(s.author, "a-handle-of-22-letters");  // cut to 20 when written
    const std::string rec = sauce_record(s);
    ASSERT_EQ(rec.size(), SAUCE_BYTES);
    EXPECT_EQ(rec.substr(42, 20), "a-handle-of-22-lette");
}

// Every field of the record in its place; text cut and padded, the font name
// NUL-padded and NUL-ended, numbers little-endian.
TEST(Art, SauceRecordLayout) {
    Sauce s;
    s.title = std::string(40, 'T');
    s.author = "au";
    s.group = builtin_kit().group;
    s.date = sauce_date(951782400);  // 2000-02-29 00:00 UTC
    s.file_size = 0x01020304;
    s.data_type = SAUCE_CHARACTER;
    s.file_type = SAUCE_ANSI;
    s.tinfo1 = 80;
    s.tinfo2 = 0x0132;
    s.flags = SAUCE_FLAGS_9PX_LEGACY;
    s.font = std::string(30, 'F');
    const std::string r = sauce_record(s);
    ASSERT_EQ(r.size(), 128u);
    EXPECT_EQ(r.substr(0, 7), "SAUCE00");
    EXPECT_EQ(r.substr(7, 35), std::string(35, 'T'));
    EXPECT_EQ(r.substr(42, 20), "au" + std::string(18, ' '));
    EXPECT_EQ(r.substr(62, 20), "TALVERIMOND" + std::string(9, ' '));
    EXPECT_EQ(r.substr(82, 8), "20000229");
    EXPECT_EQ(r.substr(90, 4), std::string("\x04\x03\x02\x01", 4));
    EXPECT_EQ(r.substr(94, 2), std::string("\x01\x01", 2));
    EXPECT_EQ(r.substr(96, 8), std::string("\x50\x00\x32\x01\x00\x00\x00\x00", 8));
    EXPECT_EQ(r[104], '\0');
    EXPECT_EQ(r[105], '\x0c');
    EXPECT_EQ(r.substr(106, 22), std::string(21, 'F') + '\0');
}

// 720 x 800 pixels, read from the PNG's own header; and the clean-up frees
// only what libansilove made (under ASan a munmap of our buffer or a leak
// would show), however often it runs.
TEST(Art, PngIsTheNinePixelFontAtEightyColumns) {
    const Application app = general_only(record_of(FORM_GEN.image));
    const Picture pic = picture_of(app);
    for (int i = 0; i < 50; ++i) {
        std::string png;
        const Failure f = png_of(pic, png);
        ASSERT_FALSE(f) << f.line();
        ASSERT_GT(png.size(), 33u);
        ASSERT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
        ASSERT_EQ(png.substr(12, 4), "IHDR");
        const auto be32 = [&](std::size_t at) {
            return (std::uint32_t(std::uint8_t(png[at])) << 24) | (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
                   (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint32_t(std::uint8_t(png[at + 3]));
        };
        ASSERT_EQ(be32(16), 720u);
        ASSERT_EQ(be32(20), 800u);
    }
    EXPECT_EQ(pic[0], app.general.record[0]);
}

// Names made from file names stay plain names of the directory.
TEST(Art, NamesFromHostileFileNames) {
    struct Case {
        const char* file;
        const char* base;
    };
    const Case cases[] = {
        // file                         base
        {"kestrel.APP", "kestrel"},
        {"/abs/dir/kestrel.APP", "kestrel"},
        {"../../etc/passwd", "passwd"},
        {"..", "_"},
        {"..APP", "_"},
        {".hidden.APP", "_hidden"},
        {"a\nb\x1b[31m.APP", "a_b__31m"},
        {"<img src=x>.APP", "_img_src_x_"},
        {"J\xc3\xbcrgen.APP", "J__rgen"},
        {"", "application"},
        {"dir/", "application"},
        {"no_extension", "no_extension"},
        {"two.dots.APP", "two.dots"},
    };
    for (const Case& c : cases) EXPECT_EQ(art_base(c.file), c.base) << c.file;
    EXPECT_EQ(art_base(std::string(300, 'x') + ".APP").size(), 64u);

    TempDir dir;
    OutDir out;
    ASSERT_FALSE(open_outdir(dir.path + "/out", out));
    EXPECT_EQ(claim_base(out, "a/kestrel.APP"), "kestrel");
    EXPECT_EQ(claim_base(out, "b/KESTREL.app"), "KESTREL-2");
    EXPECT_EQ(claim_base(out, "kestrel"), "kestrel-3");
    EXPECT_EQ(claim_base(out, "index.APP"), "index-2");
    EXPECT_EQ(claim_base(out, "applications.APP"), "applications-2");
    close_outdir(out);
}

// A link where a file is written is replaced, not followed; a failed write
// leaves no temporary file.
TEST(Art, WritesReplaceLinksAtomically) {
    TempDir dir;
    const std::string target = dir.path + "/target";
    write_file(target, "sentinel");
    OutDir out;
    ASSERT_FALSE(open_outdir(dir.path + "/out", out));
    ASSERT_EQ(symlink(target.c_str(), (dir.path + "/out/x.ans").c_str()), 0);
    ASSERT_FALSE(write_whole_file(out, "x.ans", "new"));
    struct stat st {};
    ASSERT_EQ(lstat((dir.path + "/out/x.ans").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    std::FILE* f = std::fopen(target.c_str(), "rb");
    char buf[16] = {};
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 8u);
    std::fclose(f);
    EXPECT_STREQ(buf, "sentinel");

    std::filesystem::create_directory(dir.path + "/out/d.ans");
    const Failure failed = write_whole_file(out, "d.ans", "x");
    EXPECT_EQ(failed.line(), "talread: " + dir.path + "/out/d.ans: Is a directory\n");
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path + "/out")) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"d.ans", "x.ans"}));
    close_outdir(out);
}

TEST(Art, FormatLists) {
    unsigned f = 0;
    EXPECT_FALSE(parse_formats("ans,bin,png", f));
    EXPECT_EQ(f, unsigned(FORMAT_ALL));
    EXPECT_FALSE(parse_formats("png", f));
    EXPECT_EQ(f, unsigned(FORMAT_PNG));
    EXPECT_EQ(parse_formats("ans,,bin", f).line(), "talread: unknown format '' (known: ans, bin, png)\n");
    EXPECT_EQ(parse_formats("ANS", f).line(), "talread: unknown format 'ANS' (known: ans, bin, png)\n");
    EXPECT_EQ(parse_formats("gif\x1b", f).line(), "talread: unknown format 'gif\\x1b' (known: ans, bin, png)\n");
}

// Text from a file cannot leave its element or attribute; links are plain.
TEST(Art, HtmlEscapes) {
    EXPECT_EQ(html_escape("\"><img src=x onerror=alert(1)>"), "&quot;&gt;&lt;img src=x onerror=alert(1)&gt;");
    EXPECT_EQ(html_escape("a'b&c"), "a&#39;b&amp;c");
    EXPECT_EQ(url_name("a b%/?#\"<"), "a%20b%25%2F%3F%23%22%3C");
    Record general = record_of(FORM_GEN.image);
    place(general, FORM_GEN.fields[0], "<script>x");
    Application app = general_only(general);
    app.name = "\"><script>.APP";
    const std::string card = card_html(app, art_base(app.name), 0);
    EXPECT_EQ(card.find("<script"), std::string::npos);
    EXPECT_NE(card.find("&lt;script&gt;x"), std::string::npos);
    EXPECT_NE(card.find("<img src=\"___script_.png\""), std::string::npos);
}

// The gallery's hash: the FIPS 180-4 examples and lengths around the
// padding's block boundary (55, 56, 64 bytes) and many blocks.
TEST(Art, Sha256) {
    struct Case {
        std::string input;
        const char* hex;
    };
    std::string every_byte;
    for (int i = 0; i < 16 * 256; ++i) every_byte += static_cast<char>(i % 256);
    const Case cases[] = {
        // input                                                        SHA-256
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(1000, 'a'), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
        {every_byte, "c8f5d0341d54d951a71b136e6e2afcb14d11ed8489a7ae126a8fee0df6ecf193"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hex_of(sha256(c.input)), c.hex) << c.input.size() << " bytes";
        EXPECT_EQ(hex_of(sha256_portable(c.input)), c.hex) << c.input.size() << " bytes, portable";
    }
}

}  // namespace
