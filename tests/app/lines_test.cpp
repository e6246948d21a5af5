// SPDX-License-Identifier: MIT
// The form line by line: whole runs through a scripted link, compared with
// full-screen runs of the same answers, and the line editing of a link that
// echoes itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include "app/lines.h"
#include "console/keys.h"
#include "support.h"
#include "support/roles.h"
#include "support/script_link.h"

namespace {

// Answers for every field of `form`: each its own text, some at the field's
// full length, with a code page 437 letter (0x84, "ä"), a Tab and a bell
// (Ctrl-G, which rings and takes no cell) among them.
std::vector<std::string> answers_for(const Form& form) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < form.fields.size(); ++i) {
        const std::size_t most = form.fields[i].limit - 1u;
        std::string a = form.fields[i].key;
        if (i == 0) a = "k\x84strel";
        if (i == 1) a = "tab\there\x07!";
        if (i % 3 == 2) a.clear();
        while (i % 4 == 3 && a.size() < most) a += static_cast<char>('a' + a.size() % 26);
        out.push_back(a.substr(0, most));
    }
    return out;
}

std::vector<int> full_screen_keys(int role, const std::vector<std::string>& gen, const std::vector<std::string>& own) {
    std::vector<int> keys = choose(role);
    for (const auto* answers : {&gen, &own})
        for (const std::string& a : *answers) keys = keys + typed(a) + enters(1);
    return keys;
}

// The answers of a script, from its parts in order.
std::vector<std::string> script(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Whether a line said or asked fits 80 columns (one a character byte) and
// goes out in either charset without a control byte.
bool plain(const std::string& line) {
    if (line.size() > 80) return false;
    for (const Charset charset : {Charset::UTF8, Charset::CP437}) {
        std::string sent;
        for (const unsigned char c : line) append_shown(sent, c, charset);
        for (const unsigned char c : sent)
            if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

// The last lines said: the closing screen's words, when the run ended there.
std::vector<std::string> closing(const ScriptLink& link) {
    const std::size_t n = std::min<std::size_t>(5, link.transcript.size());
    return {link.transcript.end() - static_cast<std::ptrdiff_t>(n), link.transcript.end()};
}

// The closing words for a file named `stem`.APP: plain sentences with the
// file's and the archive's real names.
std::vector<std::string> closing_for(const std::string& stem) {
    return {
        "Your application was saved as " + stem + ".APP.",
        "To apply, pack it with some of your recent works into an archive named",
        stem + ".ZIP, and upload it privately to our world headquarters board.",
        "The board: GREEN ABYSS +49-30-555-0172 V.34, sysops vael and morrow.",
        "After the upload, leave the sysop a note.",
    };
}

// The file's name on disk is UTF-8; what is said of it, code page 437.
const std::string SAVED = "k\xc3\xa4strel.APP";

class LinesRole : public ::testing::TestWithParam<const Form*> {};

TEST_P(LinesRole, SavesTheFullScreensFileForTheSameAnswers) {
    const Form& form = *GetParam();
    const int role = role_number(form);
    const std::vector<std::string> gen = answers_for(FORM_GEN);
    const std::vector<std::string> own = answers_for(form);

    TempDir screen_dir;
    MemoryTerminal term;
    term.queue(full_screen_keys(role, gen, own));
    ASSERT_FALSE(run_on(term, screen_dir.fd));
    const std::string want = read_file(screen_dir.path + "/" + SAVED);
    ASSERT_EQ(want.size(), 4000u);

    TempDir line_dir;
    ScriptLink link(script({{std::to_string(role)}, gen, {"S"}, own, {"s"}}));
    const Failure end = run_lines(link, line_dir.fd);
    EXPECT_FALSE(end) << end.line();
    EXPECT_EQ(link.left(), 0u);
    EXPECT_EQ(read_file(line_dir.path + "/" + SAVED), want);
    EXPECT_EQ(link.bells, term.bells);
    EXPECT_GE(link.bells, 1);  // the real name rings

    // Every line said is plain and fits 80 columns; the run ends with the
    // closing screen's words and its closing line as the full screen has it.
    for (const std::string& line : link.transcript) {
        if (line.rfind("> ", 0) != 0) {
            EXPECT_TRUE(plain(line)) << line;
        }
    }
    for (const std::string& prompt : link.prompts) EXPECT_TRUE(plain(prompt + " ")) << prompt;
    EXPECT_EQ(closing(link), closing_for("k\x84strel"));
}

INSTANTIATE_TEST_SUITE_P(EachRole, LinesRole, ::testing::Values(&FORM_MUSIC, &FORM_CODE, &FORM_ARTIST, &FORM_DIST),
                         [](const auto& info) { return std::string(info.param->name); });

// The general form's answers: all empty but the handle.
std::vector<std::string> handle_only(const std::string& handle) {
    std::vector<std::string> out(FORM_GEN.fields.size());
    out[0] = handle;
    return out;
}

bool said(const ScriptLink& link, const std::string& line) {
    for (const std::string& l : link.transcript)
        if (l == line) return true;
    return false;
}

TEST(Lines, TheQuestionsSayPlaceLabelAndLimit) {
    TempDir dir;
    ScriptLink link({"4", "?"});
    EXPECT_THROW(run_lines(link, dir.fd), TerminalClosed);
    const std::vector<std::string> want = {
        "Your role: 1 musician, 2 coder, 3 artist, 4 dist/hq board",
        "> Role, 1 to 4, or Q to leave: 4",
        "General form: 17 questions.",
        "> 1/17 Handle (up to 22 characters): ?",
    };
    ASSERT_GE(link.transcript.size(), want.size());
    EXPECT_EQ(std::vector<std::string>(link.transcript.end() - 4, link.transcript.end()), want);

    ScriptLink lines(script({{"1"}, std::vector<std::string>(13, "")}));  // to the 14th question
    EXPECT_THROW(run_lines(lines, dir.fd), TerminalClosed);
    // A question with no room for its answer on the line is a line of its own.
    ASSERT_GE(lines.transcript.size(), 3u);
    EXPECT_EQ(lines.transcript[lines.transcript.size() - 3], "13/17 About yourself, line 1 of 5 (up to 71 characters):");
    EXPECT_EQ(lines.transcript[lines.transcript.size() - 2], ">  ");
    EXPECT_EQ(lines.transcript.back(), "14/17 About yourself, line 2 of 5 (up to 71 characters):");
}

TEST(Lines, AnAnswerTooLongIsAskedAgainAndNeverCut) {
    TempDir dir;
    std::vector<std::string> gen = handle_only("nyx");
    gen.insert(gen.begin() + 4, "123");  // the age takes 2
    ScriptLink link(script({{"1"}, gen, {"Q"}}));
    EXPECT_FALSE(run_lines(link, dir.fd));
    EXPECT_TRUE(said(link, "Too long: 3 characters, up to 2 here."));
    EXPECT_TRUE(said(link, "5. Age: (empty)"));  // the answer that fitted, not the first cut
}

TEST(Lines, ReviewChangesAnAnswerByNumberBeforeTheSave) {
    TempDir dir;
    std::vector<std::string> gen = handle_only("nyx");
    gen[2] = "Tampere";
    const std::vector<std::string> review = {"x", "3", "Oulu", "1", "vael", "l", "S"};
    ScriptLink link(script({{"3"}, gen, review}));
    EXPECT_THROW(run_lines(link, dir.fd), TerminalClosed);  // in the role form
    EXPECT_TRUE(said(link, "Type a number from 1 to 17, L, S or Q."));
    // Each change said back and the choice asked again; the answers listed
    // once at first and once on L.
    const std::string choice = "> A number to change it, L to list, S to save, Q to leave without saving: ";
    const auto from = std::find(link.transcript.begin(), link.transcript.end(), choice + "x");
    ASSERT_NE(from, link.transcript.end());
    const std::vector<std::string> want = {
        choice + "x",
        "Type a number from 1 to 17, L, S or Q.",
        choice + "3",
        "> 3/17 City (up to 23 characters): Oulu",
        "Changed: 3. City: Oulu",
        choice + "1",
        "> 1/17 Handle (up to 22 characters): vael",
        "Changed: 1. Handle: vael",
        choice + "l",
        "Your answers:",
        "1. Handle: vael",
        "2. Real name: (empty)",
        "3. City: Oulu",
    };
    ASSERT_GE(link.transcript.end() - from, static_cast<std::ptrdiff_t>(want.size()));
    EXPECT_EQ(std::vector<std::string>(from, from + static_cast<std::ptrdiff_t>(want.size())), want);
    EXPECT_EQ(std::count(link.transcript.begin(), link.transcript.end(), "Your answers:"), 2);
    EXPECT_TRUE(said(link, "The general form is saved as vael.APP."));

    // The record is the full screen's with the answers as changed.
    MemoryTerminal term;
    TempDir screen_dir;
    std::vector<std::string> changed = handle_only("vael");
    changed[2] = "Oulu";
    std::vector<int> keys = choose(ROLE_ARTIST);
    for (const std::string& a : changed) keys = keys + typed(a) + enters(1);
    term.queue(keys);
    EXPECT_THROW(run_on(term, screen_dir.fd), TerminalClosed);
    EXPECT_EQ(read_file(dir.path + "/vael.APP"), read_file(screen_dir.path + "/vael.APP"));
    EXPECT_EQ(read_file(dir.path + "/nyx.APP"), "<missing>");
}

TEST(Lines, QLeavesWithoutSavingTheFormUnderReview) {
    struct Case {
        const char* what;
        std::vector<std::string> answers;
        std::size_t saved_bytes;  // 0: no file
        const char* last;
    };
    const std::vector<std::string> gen = handle_only("morrow");
    const std::vector<std::string> own(FORM_ARTIST.fields.size());
    const Case cases[] = {
        {"on the role question", {"q"}, 0, "Nothing was saved."},
        {"on the general form", script({{"3"}, gen, {"Q"}}), 0, "Nothing was saved."},
        {"on the role form", script({{"3"}, gen, {"S"}, own, {" q "}}), 2000,
         "The role form was not saved: morrow.APP holds the general form."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ScriptLink link(c.answers);
        std::vector<SaveNotice> saves;
        RunSettings settings;
        settings.on_save = [&](const SaveNotice& s) { saves.push_back(s); };
        EXPECT_FALSE(run_lines(link, dir.fd, settings));
        EXPECT_EQ(link.left(), 0u);
        EXPECT_EQ(link.transcript.back(), c.last);
        const std::string file = read_file(dir.path + "/morrow.APP");
        EXPECT_EQ(file == "<missing>" ? 0 : file.size(), c.saved_bytes);
        EXPECT_EQ(saves.size(), c.saved_bytes / 2000);
        for (const SaveNotice& s : saves) EXPECT_FALSE(s.complete);
    }
}

TEST(Lines, TheKeepPolicyTakesTheNextFreeNameAndSaysIt) {
    TempDir dir;
    write_file(dir.path + "/nyx.APP", "an earlier run");
    ScriptLink link(script({{"2"}, handle_only("nyx"), {"S"}, std::vector<std::string>(FORM_CODE.fields.size()), {"S"}}));
    RunSettings settings;
    settings.policy = SavePolicy::KEEP;
    EXPECT_FALSE(run_lines(link, dir.fd, settings));
    EXPECT_EQ(read_file(dir.path + "/nyx.APP"), "an earlier run");
    EXPECT_EQ(read_file(dir.path + "/nyx-2.APP").size(), 4000u);
    EXPECT_TRUE(said(link, "The general form is saved as nyx-2.APP."));
    EXPECT_EQ(closing(link), closing_for("nyx-2"));
}

// The line editing of a link that echoes: codes in, the line and its echo.
TEST(LineEditor, EditsAndEchoesTheLine) {
    struct Case {
        const char* what;
        std::vector<int> codes;  // the last one ends the line
        Charset charset;
        std::string line;
        std::string echo;
    };
    const int U = 21;  // Ctrl-U
    const int W = 23;  // Ctrl-W
    const Case cases[] = {
        {"typed", {'o', 'k', 13}, Charset::UTF8, "ok", "ok"},
        {"Ctrl-J ends it too", {'o', 10}, Charset::UTF8, "o", "o"},
        {"Backspace and Left erase", {'a', 'b', 8, 'c', 0, SCAN_LEFT, 'd', 13}, Charset::UTF8, "ad",
         "ab\b \bc\b \bd"},
        {"erasing nothing echoes nothing", {8, 0, SCAN_LEFT, 13}, Charset::UTF8, "", ""},
        {"other extended keys are dropped", {0, SCAN_UP, 'x', 0, SCAN_F1, 13}, Charset::UTF8, "x", "x"},
        {"a control code is kept, not echoed", {'a', 9, 27, 7, 'b', 13}, Charset::UTF8, "a\t\x1b\x07" "b", "ab"},
        {"code page 437 echoed as UTF-8", {0x84, 13}, Charset::UTF8, "\x84", "\xc3\xa4"},
        {"or as its byte", {0x84, 13}, Charset::CP437, "\x84", "\x84"},
        {"Ctrl-U erases the line", {'a', 'b', U, 'c', 13}, Charset::UTF8, "c", "ab\b \b\b \bc"},
        {"Ctrl-W the last word and its blanks", {'a', ' ', 'b', 'c', ' ', W, 'd', 13}, Charset::UTF8, "a d",
         "a bc \b \b\b \b\b \bd"},
        {"Ctrl-W a line of one word", {'a', 'b', W, 13}, Charset::UTF8, "", "ab\b \b\b \b"},
        {"Ctrl-W blanks only", {' ', ' ', W, 13}, Charset::UTF8, "", "  \b \b\b \b"},
        {"Ctrl-U and Ctrl-W on nothing", {U, W, 13}, Charset::UTF8, "", ""},
        {"an unechoed control code erased unechoed", {'a', 9, 8, 8, 13}, Charset::UTF8, "", "a\b \b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LineEditor editor;
        editor.charset = c.charset;
        std::string echo;
        for (std::size_t i = 0; i < c.codes.size(); ++i)
            EXPECT_EQ(editor.feed(c.codes[i], echo),
                      i + 1 == c.codes.size() ? LineEditor::Fed::ENDED : LineEditor::Fed::MORE)
                << "code " << i;
        EXPECT_EQ(editor.line, c.line);
        EXPECT_EQ(echo, c.echo);
    }
}

// A character code page 437 lacks refuses the line typed so far, unechoed;
// what follows is the answer anew, and show() gives its echo again.
TEST(LineEditor, ACharacterCodePage437LacksRefusesTheLine) {
    LineEditor editor;
    std::string echo;
    for (const int code : {int{'J'}, 0x84}) EXPECT_EQ(editor.feed(code, echo), LineEditor::Fed::MORE);
    EXPECT_EQ(editor.feed(KEY_NO_GLYPH, echo), LineEditor::Fed::REFUSED);
    EXPECT_EQ(editor.line, "");
    EXPECT_EQ(echo, "J\xc3\xa4");
    for (const int code : {int{'J'}, 0x81, int{'\t'}, int{'n'}}) EXPECT_EQ(editor.feed(code, echo), LineEditor::Fed::MORE);
    std::string again;
    editor.show(again);
    EXPECT_EQ(again, "J\xc3\xbcn");
}

TEST(LineEditor, KeepsAtMostItsLimit) {
    LineEditor editor;
    std::string echo;
    for (std::size_t i = 0; i < LINE_MAX_CHARS + 5; ++i) editor.feed('x', echo);
    EXPECT_EQ(editor.line.size(), LINE_MAX_CHARS);
    EXPECT_EQ(echo.size(), LINE_MAX_CHARS);
}

}  // namespace
