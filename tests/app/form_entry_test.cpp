// Form entry: the general form and each role form, through whole runs.
#include <gtest/gtest.h>

#include "screens/images.h"
#include "support.h"

namespace {

struct RoleCase {
    const char* name;
    int role;
    const std::uint8_t* image;
    std::size_t fields;
};
void PrintTo(const RoleCase& c, std::ostream* os) { *os << c.name; }

const RoleCase ROLES[] = {
    {"Musician", ROLE_MUSIC, IMAGE_MUSIC, 13},
    {"Coder", ROLE_CODE, IMAGE_CODE, 12},
    {"Artist", ROLE_ARTIST, IMAGE_ARTIST, 9},
    {"Dist", ROLE_DIST, IMAGE_DIST, 22},
};

// An answer one character longer than field `index` takes; each field gets
// its own run of letters, so an answer in the wrong place or order shows.
std::string overlong_answer(const Field& field, std::size_t index) {
    std::string answer;
    for (int j = 0; j < field.limit; ++j) {
        answer += static_cast<char>((j % 2 ? 'a' : 'A') + (index * 5 + static_cast<std::size_t>(j)) % 26);
    }
    return answer;
}

// The keys that fill every field of `form` with an overlong answer, and the
// screen the form should show afterwards.
struct Filling {
    std::vector<int> keys;
    Screen screen;
    std::vector<std::size_t> starts;  // key index of each field's first key
};

Filling fill(const Form& form, std::size_t first_key) {
    Filling f{{}, screen_of(form.image), {}};
    for (std::size_t i = 0; i < form.fields.size(); ++i) {
        const Field& field = form.fields[i];
        const std::string answer = overlong_answer(field, i);
        f.starts.push_back(first_key + f.keys.size());
        f.keys = f.keys + typed(answer) + enters(1);
        put_text(f.screen, field.col, field.row, answer.substr(0, field.limit - 1u), TYPED);
    }
    return f;
}

void expect_at_field(const MemoryTerminal::Frame& frame, const Field& field, const char* form) {
    EXPECT_EQ(frame.cursor.x, field.col) << form << " row " << int(field.row);
    EXPECT_EQ(frame.cursor.y, field.row) << form << " row " << int(field.row);
    EXPECT_TRUE(frame.cursor.visible) << form;
}

class RoleRun : public ::testing::TestWithParam<RoleCase> {};

TEST_P(RoleRun, OverlongAnswersFillEveryGapAndNoMore) {
    const RoleCase& c = GetParam();
    const Form& form = *role_form(c.role);
    ASSERT_EQ(form.image, c.image);
    ASSERT_EQ(FORM_GEN.fields.size(), 17u);
    ASSERT_EQ(form.fields.size(), c.fields);

    const std::vector<int> menu = choose(c.role);
    const Filling gen = fill(FORM_GEN, menu.size());
    const Filling role = fill(form, menu.size() + gen.keys.size());
    TempDir dir;
    MemoryTerminal term;
    term.queue(menu + gen.keys + role.keys);
    const Failure end = run_on(term, dir.fd);

    EXPECT_FALSE(end) << end.line();
    EXPECT_EQ(term.keys_left(), 0u);
    ASSERT_EQ(term.frames.size(), menu.size() + gen.keys.size() + role.keys.size());
    for (std::size_t i = 0; i < FORM_GEN.fields.size(); ++i) {
        expect_at_field(term.frames[gen.starts[i]], FORM_GEN.fields[i], FORM_GEN.name);
    }
    for (std::size_t i = 0; i < form.fields.size(); ++i) {
        expect_at_field(term.frames[role.starts[i]], form.fields[i], form.name);
    }
    // When the last Enter of each form is awaited, the form holds every answer.
    EXPECT_TRUE(same_screen(term.frames[role.starts.front() - 1].video.data(), gen.screen));
    EXPECT_TRUE(same_screen(term.frames.back().video.data(), role.screen));
    // Nothing of the general form is left once the role form is shown.
    EXPECT_TRUE(same_screen(term.frames[role.starts.front()].video.data(), screen_of(c.image)));

    // What was on the screen is what was saved.
    EXPECT_EQ(read_file(dir.at("AbCdEfGh.APP")), chars_of(gen.screen.data()) + chars_of(role.screen.data()));
}

TEST_P(RoleRun, EnterOnEveryFieldLeavesTheImages) {
    const RoleCase& c = GetParam();
    const Form& form = *role_form(c.role);
    const std::vector<int> menu = choose(c.role);
    TempDir dir;
    MemoryTerminal term;
    term.queue(menu + enters(FORM_GEN.fields.size()) + enters(form.fields.size()));
    const Failure end = run_on(term, dir.fd);

    EXPECT_FALSE(end) << end.line();
    ASSERT_EQ(term.frames.size(), menu.size() + FORM_GEN.fields.size() + form.fields.size());
    for (std::size_t i = 0; i < FORM_GEN.fields.size(); ++i) {
        const auto& frame = term.frames[menu.size() + i];
        expect_at_field(frame, FORM_GEN.fields[i], FORM_GEN.name);
        EXPECT_TRUE(same_screen(frame.video.data(), screen_of(IMAGE_GEN))) << "general field " << i + 1;
    }
    for (std::size_t i = 0; i < form.fields.size(); ++i) {
        const auto& frame = term.frames[menu.size() + FORM_GEN.fields.size() + i];
        expect_at_field(frame, form.fields[i], form.name);
        EXPECT_TRUE(same_screen(frame.video.data(), screen_of(c.image))) << form.name << " field " << i + 1;
    }
    EXPECT_EQ(dir.names(), std::vector<std::string>{"noname.APP"});
    EXPECT_EQ(read_file(dir.at("noname.APP")), chars_of(IMAGE_GEN) + chars_of(c.image));
}

INSTANTIATE_TEST_SUITE_P(Roles, RoleRun, ::testing::ValuesIn(ROLES),
                         [](const auto& info) { return std::string(info.param.name); });

// Erasing at the start of a gap does nothing: the cell left of the gap keeps
// its character and the cursor stays in the gap's first cell.
TEST(FormEntry, BackspaceAndLeftAtTheStartOfAGapDoNothing) {
    const Field& handle = FORM_GEN.fields[0];
    TempDir dir;
    MemoryTerminal term;
    // Menu Enter, then in the handle: Backspace and Left in the empty gap, "ab",
    // Backspace and Left (erasing both), Backspace and Left again, "x".
    term.queue(enters(1) + std::vector<int>{8, 0, 75, 'a', 'b', 8, 0, 75, 8, 0, 75, 'x', 13});
    term.queue(enters(FORM_GEN.fields.size() - 1) + enters(FORM_MUSIC.fields.size()));
    const Failure end = run_on(term, dir.fd);
    ASSERT_FALSE(end) << end.line();

    // Key requests 1 to 4 come before anything is typed, 9 to 12 after "ab"
    // has been erased; at all of them the cursor is in the gap's first cell.
    Screen erased = screen_of(IMAGE_GEN);
    put_text(erased, handle.col, handle.row, "  ", TYPED);
    for (std::size_t i : {1u, 2u, 3u, 4u, 9u, 10u, 11u, 12u}) {
        EXPECT_EQ(term.frames[i].cursor.x, handle.col) << "at key " << i;
        EXPECT_EQ(term.frames[i].cursor.y, handle.row) << "at key " << i;
        EXPECT_TRUE(same_screen(term.frames[i].video.data(), i < 9 ? screen_of(IMAGE_GEN) : erased)) << "at key " << i;
    }
    Screen want = screen_of(IMAGE_GEN);
    put_text(want, handle.col, handle.row, "x ", TYPED);
    EXPECT_TRUE(same_screen(term.frames[13].video.data(), want));
    // The handle as the buffer held it after editing names the file.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"x.APP"});
    EXPECT_EQ(read_file(dir.at("x.APP")).substr(0, SCREEN_CELLS), chars_of(want.data()));
}

// Control characters are answers like any other: they count toward the limit
// and are saved as typed.  The bell (7) changes no cell; Tab, Esc and Ctrl-C
// are stored in theirs.
TEST(FormEntry, ControlCharactersCountTowardTheLimitAndAreSavedAsTyped) {
    const Field& real_name = FORM_GEN.fields[1];  // 28 characters
    const std::string controls = "\t\x1b\x03\x07";
    const std::string letters(30, 'z');
    TempDir dir;
    MemoryTerminal term;
    term.queue(enters(1) + typed("a\tb") + enters(1) + typed(controls + letters) + enters(1));
    term.queue(enters(FORM_GEN.fields.size() - 2) + enters(FORM_MUSIC.fields.size()));
    const Failure end = run_on(term, dir.fd);
    ASSERT_FALSE(end) << end.line();
    EXPECT_EQ(term.bells, 1);

    Screen want = screen_of(IMAGE_GEN);
    put_text(want, FORM_GEN.fields[0].col, FORM_GEN.fields[0].row, "a\tb", TYPED);
    put_text(want, real_name.col, real_name.row, "\t\x1b\x03" + std::string(real_name.limit - 1u - 4u, 'z'), TYPED);
    const std::size_t gen_done = 1 + 4 + 35 + FORM_GEN.fields.size() - 2;
    ASSERT_GT(term.frames.size(), gen_done);
    EXPECT_TRUE(same_screen(term.frames[gen_done - 1].video.data(), want));

    // The Tab of the handle is in the name as its glyph, never as a control code.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"a\u25CBb.APP"});
    EXPECT_EQ(read_file(dir.at("a\u25CBb.APP")).substr(0, SCREEN_CELLS), chars_of(want.data()));
}

}  // namespace
