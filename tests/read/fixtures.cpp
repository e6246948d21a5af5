#include "fixtures.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "app/run.h"
#include "console/console.h"
#include "console/cp437.h"
#include "support/memory_terminal.h"
#include "support/temp_dir.h"
#include "screens/images.h"

namespace {

// The opening pieces of the sample answers.  Rules: UTF-8; every character is
// in code page 437 or is a control character that a field stores in its gap
// (so none of BEL, BS, LF, CR).  A piece longer than a field is cut to fit.
const char* const PIECES[] = {
    "Jürgen Möller",
    "ä é ñ Å ß ½ ü",
    "tab\there",
    "\x1b[31mred\x1b[0m",
    "ctrl-c\x03 del\x7f",
    "=HYPERLINK(\"x\")",
    "-1+2",
    "@home, \"quoted\"",
    "+49 30",
    "\x01\x1f ctl",
    "\x15 3 \x14 2 \x03 demos",
    "\x01 smile \x0e\x0b",
    "Señor Ähtäri",
    "\tlead tab",
    "ÇüéâäàåçêëèïîìÄÅ",
    "▓█░ blocks ■",
    "a;b,c\"d",
    "ñ\x1b",
    "ä",
};

// Characters that fill an answer up to its field's length.
constexpr std::string_view FILLER = "abcdefghijklmnopqrstuvwxyz0123456789";

// UTF-8 text as its characters.
std::vector<char32_t> characters(std::string_view text) {
    std::vector<char32_t> out;
    const std::string s(text);
    std::size_t pos = 0;
    while (pos < s.size()) {
        char32_t cp = 0;
        if (!next_utf8(s, &pos, &cp)) throw std::invalid_argument("sample text is not UTF-8");
        out.push_back(cp);
    }
    return out;
}

std::string utf8_of(const std::vector<char32_t>& cps) {
    std::string out;
    for (char32_t cp : cps) append_utf8(out, cp);
    return out;
}

// The one file in `dir`, or "" when there is not exactly one.
std::string only_file(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return "";
    std::string found;
    int count = 0;
    while (const dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        found = dir + "/" + e->d_name;
        ++count;
    }
    closedir(d);
    return count == 1 ? found : "";
}

// Appends the keys of a form's answers, each ended by Enter.
void type_answers(std::vector<int>& keys, const std::vector<std::string>& answers) {
    for (const std::string& a : answers) {
        for (int k : keys_for(a)) keys.push_back(k);
        keys.push_back(13);
    }
}

}  // namespace

std::vector<std::string> sample_answers(const Form& form, int seed) {
    std::vector<std::string> out;
    const std::size_t pieces = sizeof PIECES / sizeof PIECES[0];
    for (std::size_t i = 0; i < form.fields.size(); ++i) {
        const std::size_t length = static_cast<std::size_t>(form.fields[i].limit - 1);
        std::vector<char32_t> cps = characters(PIECES[(i + static_cast<std::size_t>(seed)) % pieces]);
        for (std::size_t k = 0; cps.size() < length; ++k) cps.push_back(FILLER[k % FILLER.size()]);
        cps.resize(length);
        out.push_back(utf8_of(cps));
    }
    return out;
}

Typed sample_application(int role, int seed) {
    Typed t;
    t.role = role;
    t.general = sample_answers(FORM_GEN, seed);
    t.answers = sample_answers(*role_form(role), seed + 1);
    return t;
}

const char* const SCROLLING_ANSWER = "\xc2\xa7\xe2\x99\xa5\n\n\n\n\n\n\nend";

std::string as_glyphs(std::string_view text) {
    std::string out;
    for (char32_t cp : characters(text)) append_utf8(out, cp < 0x20 || cp == 0x7F ? CP437[cp & 0x7F] : cp);
    return out;
}

std::vector<int> keys_for(std::string_view text) {
    std::vector<int> keys;
    for (char32_t cp : characters(text)) {
        if (cp < 0x20 || cp == 0x7F) {
            keys.push_back(static_cast<int>(cp));
            continue;
        }
        const int b = cp437_from_unicode(cp);
        if (b < 0) throw std::invalid_argument("sample text outside code page 437");
        keys.push_back(b);
    }
    return keys;
}

RunResult run_application(const std::string& dir, const Typed& typed, std::string* error) {
    std::vector<int> keys = choose(typed.role);
    type_answers(keys, typed.general);
    const std::size_t general_end = keys.size() - 1;  // the last Enter of the general form
    type_answers(keys, typed.answers);
    const std::size_t role_end = keys.size() - 1;

    MemoryTerminal term;
    term.queue(keys);
    Console con(term);
    RunResult result;
    const int dirfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0) {
        *error = "cannot open " + dir;
        return result;
    }
    Failure end;
    try {
        end = run(con, dirfd);
    } catch (const TerminalClosed& e) {
        end = Failure("terminal", e.what());
    }
    close(dirfd);
    if (end || term.frames.size() <= role_end) {
        *error = "the run did not finish: " + end.line();
        return result;
    }
    result.general = term.frames[general_end].video;
    result.role = term.frames[role_end].video;
    result.path = only_file(dir);
    if (result.path.empty()) *error = "the run left no single file in " + dir;
    return result;
}

std::string saved_application(const Typed& typed, bool general_only, std::string* error) {
    TempDir dir;
    const RunResult run = run_application(dir.path, typed, error);
    if (!error->empty()) return "";
    std::string bytes = read_file(run.path);
    if (general_only) bytes.resize(SCREEN_CELLS);
    return bytes;
}

void place(Record& record, const Field& field, std::string_view bytes) {
    const auto at = static_cast<std::size_t>(cell_index(field.col, field.row));
    for (std::size_t i = 0; i < bytes.size() && i + 1 < field.limit; ++i) {
        record[at + i] = static_cast<std::uint8_t>(bytes[i]);
    }
}

std::string file_bytes(const Record& general, const Record* second) {
    std::string out(general.begin(), general.end());
    if (second != nullptr) out.append(second->begin(), second->end());
    return out;
}

