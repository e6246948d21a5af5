// SPDX-License-Identifier: MIT
#include "app/lines.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/appfile.h"
#include "kit/kit.h"

namespace {

// The longest line said: a review line longer puts its answer on the next.
constexpr std::size_t LINE_COLS = 80;
constexpr const char* ANSWER_INDENT = "    ";

// The console's terminal here: it shows nothing, and its keys are those of
// the answer being typed into the form, each followed by Enter; the bell an
// answer rings rings on the link.
class Typist : public Terminal {
public:
    explicit Typist(LineLink& link) : link_(link) {}
    void type(std::string_view answer) {
        for (const char c : answer) codes_.push_back(static_cast<unsigned char>(c));
        codes_.push_back(KEY_ENTER);
    }
    void present(const std::uint8_t*, const CursorState&) override {}
    int key() override {
        if (codes_.empty()) throw TerminalClosed("no answer is being typed", 1);
        const int c = codes_.front();
        codes_.pop_front();
        return c;
    }
    void bell() override { link_.bell(); }

private:
    LineLink& link_;
    std::deque<int> codes_;
};

struct Session {
    const Kit& kit;
    LineLink& link;
    Console& con;
    Typist& typist;
    char line[LINE_BUFFER_SIZE] = {};
    std::string handle;  // as typed, code page 437
};

std::string longest_text(const Field& field) { return std::to_string(field.limit - 1); }

// Where field `i` stands among the lines of its answer: its line (from 1)
// and their number, 1 of 1 for a field of its own.
std::pair<std::size_t, std::size_t> line_of(const Form& form, std::size_t i) {
    const std::string_view label = form.fields[i].label;
    std::size_t first = i;
    while (first > 0 && form.fields[first - 1].label == label) --first;
    std::size_t end = i + 1;
    while (end < form.fields.size() && form.fields[end].label == label) ++end;
    return {i - first + 1, end - first};
}

// "Label" or "Label, line 2 of 5"; the review leaves out " of 5".
std::string label_of(const Form& form, std::size_t i, bool of) {
    std::string s = form.fields[i].label;
    const auto [at, lines] = line_of(form, i);
    if (lines > 1) s += ", line " + std::to_string(at) + (of ? " of " + std::to_string(lines) : "");
    return s;
}

std::string prompt_of(const Form& form, std::size_t i) {
    return std::to_string(i + 1) + "/" + std::to_string(form.fields.size()) + " " + label_of(form, i, true) +
           " (up to " + longest_text(form.fields[i]) + " characters):";
}

// A field's answer as its gap now holds it, trailing blanks left out.
std::string answer_on_screen(const Console& con, const Field& field) {
    std::string s;
    for (int k = 0; k < field.limit - 1; ++k) s += static_cast<char>(char_at(con.screen(), field.col + k, field.row));
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// Types `answer` into the gap of field `i`: the gap first as the form's
// image has it, then the answer with the console's line input, as the full
// screen types it.  The handle, the general form's first field, is kept.
void type_answer(Session& s, const Form& form, std::size_t i, const std::string& answer) {
    const Field& field = form.fields[i];
    for (int k = 0; k < field.limit - 1; ++k) {
        const std::uint8_t* image = cell_at(form.image, field.col + k, field.row);
        put_cell(s.con.screen(), field.col + k, field.row, image[0], image[1]);
    }
    s.typist.type(answer);
    read_field(s.con, s.line, field);
    if (&form == s.kit.general && i == 0) s.handle = s.line + 2;
}

// Asks field `i` until its answer fits: "?" asks again, a longer answer is
// told its length and the limit and asked again.  A question that would not
// leave room for its longest answer on an 80-column line is a line of its
// own, and the answer is typed on the next.
std::string ask_field(Session& s, const Form& form, std::size_t i) {
    const std::size_t most = form.fields[i].limit - 1u;
    const std::string prompt = prompt_of(form, i);
    const bool own_line = prompt.size() + 1 + most > LINE_COLS;
    for (;;) {
        if (own_line) s.link.say(prompt);
        std::string answer = s.link.ask(own_line ? "" : prompt);
        if (answer == "?") continue;
        if (answer.size() <= most) return answer;
        s.link.say("Too long: " + std::to_string(answer.size()) + " characters, up to " + std::to_string(most) +
                   " here.");
    }
}

// One field of the review: "3. City: Tampere" after `before`, its answer on
// a line of its own where the line would be too long.
void say_review_line(Session& s, const Form& form, std::size_t i, const std::string& before = "") {
    const std::string head = before + std::to_string(i + 1) + ". " + label_of(form, i, false) + ":";
    std::string answer = answer_on_screen(s.con, form.fields[i]);
    if (answer.empty()) answer = "(empty)";
    if (head.size() + 1 + answer.size() <= LINE_COLS) {
        s.link.say(head + " " + answer);
    } else {
        s.link.say(head);
        s.link.say(ANSWER_INDENT + answer);
    }
}

std::string trimmed(std::string text) {
    text.erase(0, std::min(text.find_first_not_of(' '), text.size()));
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// Reads a number from 1 to `most`; 0 when `text` is none.
std::size_t number_in(const std::string& text, std::size_t most) {
    if (text.empty() || text.size() > 3) return 0;
    std::size_t n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    return n <= most ? n : 0;
}

bool is_letter(const std::string& text, char upper) {
    return text.size() == 1 && (text[0] == upper || text[0] == upper - 'A' + 'a');
}

// The first field of `form` that must be answered and is empty, or the
// number of its fields when there is none.
std::size_t first_empty_required(const Session& s, const Form& form) {
    for (std::size_t i = 0; i < form.fields.size(); ++i)
        if (form.fields[i].required && answer_on_screen(s.con, form.fields[i]).empty()) return i;
    return form.fields.size();
}

void say_answers(Session& s, const Form& form) {
    s.link.say("Your answers:");
    for (std::size_t i = 0; i < form.fields.size(); ++i) say_review_line(s, form, i);
}

// The form's review: its answers, then a number changes one (the change
// said back, and the choice asked again), L or ? says the answers again, S
// saves (not while a required field is empty), Q leaves.  True for S.
bool review(Session& s, const Form& form) {
    const std::size_t n = form.fields.size();
    say_answers(s, form);
    for (;;) {
        const std::string choice =
            trimmed(s.link.ask("A number to change it, L to list, S to save, Q to leave without saving:"));
        if (is_letter(choice, 'S')) {
            const std::size_t empty = first_empty_required(s, form);
            if (empty == n) return true;
            s.link.say(label_of(form, empty, true) + " must be answered: type " + std::to_string(empty + 1) +
                       " to answer it.");
            continue;
        }
        if (is_letter(choice, 'Q')) return false;
        if (is_letter(choice, 'L') || choice == "?") {
            say_answers(s, form);
        } else if (const std::size_t i = number_in(choice, n)) {
            type_answer(s, form, i - 1, ask_field(s, form, i - 1));
            say_review_line(s, form, i - 1, "Changed: ");
        } else if (!choice.empty()) {
            s.link.say("Type a number from 1 to " + std::to_string(n) + ", L, S or Q.");
        }
    }
}

// Fills in a form, question by question, and reviews it.  True when its
// review said S.
bool fill_form(Session& s, const Form& form, const std::string& name) {
    open_form(s.con, form.image);
    s.link.say(name + " form: " + std::to_string(form.fields.size()) + " questions.");
    for (std::size_t i = 0; i < form.fields.size(); ++i) type_answer(s, form, i, ask_field(s, form, i));
    return review(s, form);
}

void say_greeting(LineLink& link, const Kit& kit) {
    std::size_t fewest = SIZE_MAX;
    std::size_t most = 0;
    for (const Role& role : kit.roles) {
        fewest = std::min(fewest, role.form->fields.size());
        most = std::max(most, role.form->fields.size());
    }
    link.say(kit.group + " application form, one question a line.");
    link.say("To apply to the demo group: your role, then " + std::to_string(kit.general->fields.size()) +
             " general questions,");
    link.say("then " + std::to_string(fewest) + " to " + std::to_string(most) +
             " on your role. After each form you check your answers.");
    link.say("? repeats a question and its limit. An empty answer is allowed.");
}

// The role question: the role's number (its place in the kit's roles, from
// 1), or 0 on Q.
int ask_role(LineLink& link, const Kit& kit) {
    const std::span<const Role> roles_of = kit.roles;
    std::string roles = "Your role:";
    std::string numbers;
    for (std::size_t i = 0; i < roles_of.size(); ++i) {
        roles += (i > 0 ? ", " : " ") + std::to_string(i + 1) + " " + roles_of[i].spoken;
        numbers += (i == 0 ? "" : i + 1 == roles_of.size() ? " or " : ", ") + std::to_string(i + 1);
    }
    const std::string range = "1 to " + std::to_string(roles_of.size());
    link.say(roles);
    for (;;) {
        const std::string choice = trimmed(link.ask("Role, " + range + ", or Q to leave:"));
        if (const std::size_t role = number_in(choice, roles_of.size())) return static_cast<int>(role);
        if (is_letter(choice, 'Q')) return 0;
        if (choice == "?") link.say(roles);
        else if (!choice.empty()) link.say("Type " + numbers + ", or Q.");
    }
}

// `sentence` with "{file}" and "{archive}" as the names of the file and of
// the archive it goes into.
std::string with_names(std::string sentence, const std::string& file, const std::string& archive) {
    for (const auto& [mark, name] : {std::pair<std::string, const std::string&>{"{file}", file}, {"{archive}", archive}})
        for (std::size_t at; (at = sentence.find(mark)) != std::string::npos;) sentence.replace(at, mark.size(), name);
    return sentence;
}

// The closing screen, and its instructions in plain sentences that a
// screen reader reads as they are meant: the file's name, then the kit's
// sentences (the real names of the file and of the archive it goes into,
// no smiley, the board and its sysops as the screen names them).
void say_closing(Session& s, const AppFile& file) {
    show_closing(s.con, s.kit, file);
    const std::string name = file.name;
    const std::string archive = name.substr(0, name.rfind('.')) + ".ZIP";
    std::vector<std::string> sentences = {"Your application was saved as " + name + "."};
    for (const char* sentence : s.kit.closing.spoken) sentences.push_back(with_names(sentence, name, archive));
    for (const std::string& sentence : sentences)
        for (const std::string& line : fill_words(sentence, LINE_COLS)) s.link.say(line);
}

// Leaves without saving what is open: the closing screen, no line on it.
Failure leave(Session& s, const std::string& said) {
    show_image(s.con, s.kit.end);
    s.con.curson();
    s.link.say(said);
    return {};
}

}  // namespace

Failure run_lines(LineLink& link, int dirfd, const RunSettings& settings) {
    Typist typist(link);
    Console con(typist);
    const Kit& kit = *settings.kit;
    Session s{kit, link, con, typist, {}, {}};
    AppFile file;

    con.cursoff();
    show_image(con, kit.main);
    say_greeting(link, kit);
    const int role = ask_role(link, kit);
    if (role == 0) return leave(s, "Nothing was saved.");

    if (!fill_form(s, *kit.general, "General")) return leave(s, "Nothing was saved.");
    name_file(file, s.handle.c_str(), settings);
    if (Failure failure = save_general_form(con, file, dirfd, s.handle, role, settings)) return failure;
    link.say(std::string("The general form is saved as ") + file.name + ".");

    const Role& chosen = kit.roles[static_cast<std::size_t>(role - 1)];
    std::string name = chosen.spoken;
    if (name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 'a' + 'A');
    if (!fill_form(s, *chosen.form, name))
        return leave(s, std::string("The role form was not saved: ") + file.name + " holds the general form.");
    if (Failure failure = save_role_form(con, file, dirfd, s.handle, role, settings)) return failure;

    say_closing(s, file);
    return {};
}
