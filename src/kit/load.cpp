// SPDX-License-Identifier: MIT
#include "kit/load.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
#include <nlohmann/json.hpp>

#include "base/io.h"
#include "console/cp437.h"
#include "kit/screenfile.h"

namespace {

using json = nlohmann::json;

// What a loaded kit's pointers point into (deques: their elements never move).
struct Store {
    std::deque<Screen> screens;
    std::deque<std::string> texts;
    std::deque<std::vector<Field>> fields;
    std::deque<Form> forms;
    std::vector<Role> roles;
    std::vector<const char*> said;  // the closing's sentences
};

const char* keep(Store& store, std::string s) { return store.texts.emplace_back(std::move(s)).c_str(); }

// The deepest nesting of arrays and objects a kit.json needs, with room.
constexpr int NESTING_MOST = 8;
// Texts: keys and form names are ASCII_NAME_MOST letters, digits and "_"
// from a letter; labels, spoken names and file names at most TEXT_MOST.
constexpr std::size_t ASCII_NAME_MOST = 32;
constexpr std::size_t TEXT_MOST = 72;

struct Checker {
    std::string table;  // kit.json as faults name it
    std::vector<std::string>& faults;
    void fault(const std::string& what, const std::string& message) { faults.push_back(table + ": " + what + ": " + message); }
};

// "line L, column C" of byte offset `at` (from 0) of `text`.
std::pair<int, int> place_of(const std::string& text, std::size_t at) {
    int line = 1;
    int column = 1;
    for (std::size_t i = 0; i < at && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return {line, column};
}

// The offset of the first bracket that nests deeper than NESTING_MOST, or
// npos.  Strings are skipped, escapes within them too.
std::size_t too_deep(const std::string& text) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > NESTING_MOST) return i;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return std::string::npos;
}

// Whether `obj` is an object holding only members of `names`; a fault for
// each other.
bool members(Checker& c, const json& obj, const std::string& what, std::initializer_list<const char*> names) {
    if (!obj.is_object()) {
        c.fault(what, "not an object");
        return false;
    }
    for (const auto& [name, value] : obj.items()) {
        bool known = false;
        for (const char* n : names) known = known || name == n;
        if (!known) c.fault(what, "unknown member '" + shown_ascii(name) + "'");
    }
    return true;
}

// A whole number member within [min, max]; `fallback` where it is missing
// (none: it must be given).
std::optional<int> number(Checker& c, const json& obj, const char* name, const std::string& what, int min, int max,
                          std::optional<int> fallback = std::nullopt) {
    const auto it = obj.find(name);
    if (it == obj.end()) {
        if (!fallback) c.fault(what, std::string("no '") + name + "'");
        return fallback;
    }
    if (!it->is_number_integer()) {
        c.fault(what, std::string("'") + name + "' is not a whole number");
        return std::nullopt;
    }
    const auto n = it->get<long long>();
    if (n < min || n > max) {
        c.fault(what, std::string("'") + name + "' " + std::to_string(n) + " is not within " + std::to_string(min) +
                          " to " + std::to_string(max));
        return std::nullopt;
    }
    return static_cast<int>(n);
}

std::optional<std::string> text(Checker& c, const json& obj, const char* name, const std::string& what) {
    const auto it = obj.find(name);
    if (it == obj.end() || !it->is_string()) {
        c.fault(what, std::string(it == obj.end() ? "no '" : "not a text: '") + name + "'");
        return std::nullopt;
    }
    return it->get<std::string>();
}

bool printable_ascii(const std::string& s, std::size_t most) {
    if (s.empty() || s.size() > most) return false;
    for (const char ch : s)
        if (ch < 0x20 || ch > 0x7E) return false;
    return true;
}

bool ascii_name(const std::string& s) {
    if (s.empty() || s.size() > ASCII_NAME_MOST || s[0] < 'a' || s[0] > 'z') return false;
    for (const char ch : s)
        if (!((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_')) return false;
    return true;
}

// A text member held to printable ASCII of at most `most` characters.
std::optional<std::string> plain_text(Checker& c, const json& obj, const char* name, const std::string& what,
                                      std::size_t most) {
    std::optional<std::string> s = text(c, obj, name, what);
    if (s && !printable_ascii(*s, most)) {
        c.fault(what, std::string("'") + name + "' must be 1 to " + std::to_string(most) +
                          " printable ASCII characters");
        return std::nullopt;
    }
    return s;
}

std::optional<std::string> name_text(Checker& c, const json& obj, const char* name, const std::string& what) {
    std::optional<std::string> s = text(c, obj, name, what);
    if (s && !ascii_name(*s)) {
        c.fault(what, std::string("'") + name + "' must be 1 to " + std::to_string(ASCII_NAME_MOST) +
                          " lower-case letters, digits and '_', from a letter");
        return std::nullopt;
    }
    return s;
}

// A [colour, background] pair.
bool colours(Checker& c, const json& obj, const char* name, const std::string& what, std::uint8_t& fg,
             std::uint8_t& bg) {
    const auto it = obj.find(name);
    if (it == obj.end()) return true;
    if (!it->is_array() || it->size() != 2 || !(*it)[0].is_number_integer() || !(*it)[1].is_number_integer() ||
        (*it)[0].get<long long>() < 0 || (*it)[0].get<long long>() > 15 || (*it)[1].get<long long>() < 0 ||
        (*it)[1].get<long long>() > 7) {
        c.fault(what, std::string("'") + name + "' is not [colour 0 to 15, background 0 to 7]");
        return false;
    }
    fg = static_cast<std::uint8_t>((*it)[0].get<int>());
    bg = static_cast<std::uint8_t>((*it)[1].get<int>());
    return true;
}

struct Loading {
    std::string shown;  // the directory, as faults name its files
    const KitFileReader& read;
    Checker check;
    Store& store;
};

// The screen file named by member `name` of `obj`; nullptr after a fault.
const std::uint8_t* screen_of(Loading& l, const json& obj, const char* name, const std::string& what) {
    const std::optional<std::string> file = text(l.check, obj, name, what);
    if (!file) return nullptr;
    if (file->empty() || file->size() > TEXT_MOST || file->find('\0') != std::string::npos) {
        l.check.fault(what, std::string("'") + name + "' is not a file name");
        return nullptr;
    }
    const std::string shown = l.shown + "/" + shown_ascii(*file);
    std::string bytes;
    std::string why;
    if (!l.read(*file, KIT_SCREEN_MOST, bytes, why)) {
        l.check.faults.push_back(shown + ": " + why);
        return nullptr;
    }
    // A drawing's base is a drawing beside it.
    const std::size_t slash = file->find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : file->substr(0, slash + 1);
    const BaseReader base = [&](const std::string& stem, std::string& base_bytes) {
        if (l.read(folder + stem + ".scr", KIT_SCREEN_MOST, base_bytes, why)) return true;
        l.check.faults.push_back(l.shown + "/" + shown_ascii(folder + stem) + ".scr: " + why);
        return false;
    };
    Report report;
    Screen& screen = l.store.screens.emplace_back();
    const bool sound = read_screen(shown, bytes, base, screen, report);
    for (std::string& e : report.errors) l.check.faults.push_back(std::move(e));
    return sound ? screen.data() : nullptr;
}

// A form: its name, screen and fields; nullptr after a fault.
const Form* form_of(Loading& l, const json& obj, const std::string& what) {
    Checker& c = l.check;
    if (!members(c, obj, what, {"name", "screen", "fields"})) return nullptr;
    const std::optional<std::string> name = name_text(c, obj, "name", what);
    const std::uint8_t* image = screen_of(l, obj, "screen", what);
    const auto list = obj.find("fields");
    if (list == obj.end() || !list->is_array() || list->empty() || list->size() > FORM_FIELDS_MOST) {
        c.fault(what, "'fields' must list 1 to " + std::to_string(FORM_FIELDS_MOST) + " fields");
        return nullptr;
    }
    if (!name) return nullptr;
    const std::size_t before = c.faults.size();
    std::vector<Field>& fields = l.store.fields.emplace_back();
    // Which field's gap takes each cell, from 1; 0 for none.
    std::array<std::size_t, SCREEN_CELLS> taken{};
    for (std::size_t i = 0; i < list->size(); ++i) {
        const json& f = (*list)[i];
        std::string field = "field " + *name + "." + std::to_string(i + 1);
        if (f.is_object() && f.contains("key") && f["key"].is_string() && ascii_name(f["key"].get<std::string>()))
            field = "field " + *name + "." + f["key"].get<std::string>();
        if (!members(c, f, field, {"row", "column", "limit", "key", "label", "required"})) continue;
        const auto row = number(c, f, "row", field, 1, SCREEN_ROWS);
        const auto col = number(c, f, "column", field, 1, SCREEN_COLS);
        const auto limit = number(c, f, "limit", field, 2, MOST_LIMIT);
        const auto key = name_text(c, f, "key", field);
        const auto label = plain_text(c, f, "label", field, TEXT_MOST);
        bool required = false;
        if (f.contains("required")) {
            if (f["required"].is_boolean()) required = f["required"].get<bool>();
            else c.fault(field, "'required' is not true or false");
        }
        if (!row || !col || !limit || !key || !label) continue;
        const int last = *col + *limit - 2;
        if (last > SCREEN_COLS) {
            c.fault(field, "its gap (" + std::to_string(*limit - 1) + " cells from column " + std::to_string(*col) +
                               ") runs past column " + std::to_string(SCREEN_COLS));
            continue;
        }
        for (const Field& other : fields) {
            if (*key == other.key) c.fault(field, "key '" + *key + "' is used twice in form " + *name);
        }
        for (int x = *col; x <= last; ++x) {
            std::size_t& owner = taken[static_cast<std::size_t>(cell_index(x, *row))];
            if (owner != 0) {
                c.fault(field, "its gap is over the gap of field " + *name + "." + fields[owner - 1].key +
                                   " at row " + std::to_string(*row) + ", column " + std::to_string(x));
                break;
            }
            owner = fields.size() + 1;
        }
        fields.push_back(Field{static_cast<std::uint8_t>(*row), static_cast<std::uint8_t>(*col),
                               static_cast<std::uint8_t>(*limit), keep(l.store, *key), keep(l.store, *label),
                               required});
    }
    if (c.faults.size() != before || image == nullptr) return nullptr;
    return &l.store.forms.emplace_back(Form{image, fields, keep(l.store, *name)});
}

void read_menu(Checker& c, const json& table, MenuLook& menu) {
    const auto it = table.find("menu");
    if (it == table.end()) return;
    const std::string what = "menu";
    if (!members(c, *it, what, {"column", "width", "top", "bottom", "plain", "highlight"})) return;
    const auto column = number(c, *it, "column", what, 1, SCREEN_COLS, menu.column);
    const auto width = number(c, *it, "width", what, 1, SCREEN_COLS, menu.width);
    const auto top = number(c, *it, "top", what, 1, SCREEN_ROWS, menu.top);
    const auto bottom = number(c, *it, "bottom", what, 1, SCREEN_ROWS, menu.bottom);
    colours(c, *it, "plain", what, menu.plain_color, menu.plain_background);
    colours(c, *it, "highlight", what, menu.highlight_color, menu.highlight_background);
    if (!column || !width || !top || !bottom) return;
    if (*column + *width - 1 > SCREEN_COLS) c.fault(what, "the box runs past column " + std::to_string(SCREEN_COLS));
    if (*bottom < *top) c.fault(what, "'bottom' is above 'top'");
    menu.column = static_cast<std::uint8_t>(*column);
    menu.width = static_cast<std::uint8_t>(*width);
    menu.top = static_cast<std::uint8_t>(*top);
    menu.bottom = static_cast<std::uint8_t>(*bottom);
}

void read_closing(Checker& c, const json& table, Store& store, ClosingLook& closing) {
    const auto it = table.find("closing");
    if (it == table.end()) return;
    const std::string what = "closing";
    if (!members(c, *it, what, {"column", "row", "colour", "spoken"})) return;
    const auto column = number(c, *it, "column", what, 1, SCREEN_COLS - CLOSING_LINE_COLS + 1, closing.column);
    const auto row = number(c, *it, "row", what, 1, SCREEN_ROWS - 1, closing.row);
    const auto colour = number(c, *it, "colour", what, 0, 15, closing.color);
    if (const auto spoken = it->find("spoken"); spoken != it->end()) {
        const std::size_t before = c.faults.size();
        if (!spoken->is_array() || spoken->size() > SPOKEN_MOST) {
            c.fault(what, "'spoken' is not a list of at most " + std::to_string(SPOKEN_MOST) + " sentences");
        } else {
            for (const json& sentence : *spoken) {
                if (!sentence.is_string() || !printable_ascii(sentence.get<std::string>(), SENTENCE_MOST))
                    c.fault(what, "a sentence of 'spoken' must be 1 to " + std::to_string(SENTENCE_MOST) +
                                      " printable ASCII characters");
            }
        }
        if (c.faults.size() == before) {
            std::vector<const char*>& said = store.said;
            said.clear();
            for (const json& sentence : *spoken) said.push_back(keep(store, sentence.get<std::string>()));
            closing.spoken = said;
        }
    }
    if (column) closing.column = static_cast<std::uint8_t>(*column);
    if (row) closing.row = static_cast<std::uint8_t>(*row);
    if (colour) closing.color = static_cast<std::uint8_t>(*colour);
}

void read_roles(Loading& l, const json& table, const MenuLook& menu) {
    Checker& c = l.check;
    const auto list = table.find("roles");
    const int room = menu.bottom >= menu.top ? menu.bottom - menu.top + 1 : 0;
    if (list == table.end() || !list->is_array() || list->empty() || static_cast<int>(list->size()) > room) {
        c.fault("roles", "must list 1 to " + std::to_string(room) + " roles (the rows of the menu's box)");
        return;
    }
    for (std::size_t i = 0; i < list->size(); ++i) {
        const json& r = (*list)[i];
        std::string what = "role " + std::to_string(i + 1);
        if (r.is_object() && r.contains("spoken") && r["spoken"].is_string() &&
            printable_ascii(r["spoken"].get<std::string>(), TEXT_MOST))
            what = "role " + r["spoken"].get<std::string>();
        if (!members(c, r, what, {"menu_label", "menu_row", "spoken", "form"})) continue;
        const auto label = text(c, r, "menu_label", what);
        const auto row = number(c, r, "menu_row", what, 1, SCREEN_ROWS);
        const auto spoken = plain_text(c, r, "spoken", what, TEXT_MOST);
        const Form* form = r.contains("form") ? form_of(l, r["form"], what + ", form") : nullptr;
        if (!r.contains("form")) c.fault(what, "no 'form'");
        std::string label437;
        if (label) {
            // The JSON parser has refused a string that is not UTF-8.
            std::size_t pos = 0;
            char32_t cp = 0;
            while (pos < label->size() && next_utf8(*label, &pos, &cp)) {
                const int b = cp437_from_unicode(cp);
                if (b < 0x20 || b == 0x7F) {
                    c.fault(what, "'menu_label' holds a character outside code page 437, or a control code");
                    label437.clear();
                    break;
                }
                label437 += static_cast<char>(b);
            }
            if (label437.size() > menu.width) {
                c.fault(what, "'menu_label' is " + std::to_string(label437.size()) +
                                  " characters, wider than the menu's box (" + std::to_string(menu.width) + ")");
                label437.clear();
            } else if (label->empty()) {
                c.fault(what, "'menu_label' is empty");
            }
        }
        if (row && (*row < menu.top || *row > menu.bottom)) {
            c.fault(what, "menu row " + std::to_string(*row) + " is outside the menu's box (rows " +
                              std::to_string(menu.top) + " to " + std::to_string(menu.bottom) + ")");
            continue;
        }
        for (const Role& other : l.store.roles) {
            if (row && other.menu_row == *row) c.fault(what, "menu row " + std::to_string(*row) + " is taken by role " + other.spoken);
            if (form && std::string_view(other.form->name) == form->name)
                c.fault(what, "form name '" + std::string(form->name) + "' is used twice");
        }
        if (!row || !spoken || !form || label437.empty()) continue;
        l.store.roles.push_back(Role{form, static_cast<std::uint8_t>(*row), keep(l.store, label437),
                                     keep(l.store, *spoken)});
    }
}

// Whether two forms' screens hold the same characters (a saved record has
// no colours) in the rows above the first gap of either.
bool alike_above_gaps(const Form& a, const Form& b) {
    const int rows = std::min(a.fields.front().row, b.fields.front().row) - 1;
    for (int i = 0; i < rows * SCREEN_COLS; ++i)
        if (a.image[2 * i] != b.image[2 * i]) return false;
    return true;
}

}  // namespace

std::string shown_ascii(const std::string& s) {
    std::string out;
    for (const char ch : s) {
        if (ch >= 0x20 && ch <= 0x7E) out += ch;
        else out += "\\x" + hex(static_cast<unsigned char>(ch), 2);
    }
    return out;
}

std::vector<std::string> make_kit(const std::string& shown, const KitFileReader& read, Kit& kit) {
    std::vector<std::string> faults;
    auto store = std::make_shared<Store>();
    Loading l{shown, read, Checker{shown + "/" + KIT_TABLE, faults}, *store};
    std::string bytes;
    std::string why;
    if (!read(KIT_TABLE, KIT_TABLE_MOST, bytes, why)) {
        faults.push_back(l.check.table + ": " + why);
        return faults;
    }
    const auto place = [&](std::size_t at) {
        const auto [line, column] = place_of(bytes, at);
        return l.check.table + ":" + std::to_string(line) + ":" + std::to_string(column) + ": ";
    };
    if (const std::size_t deep = too_deep(bytes); deep != std::string::npos) {
        faults.push_back(place(deep) + "nested deeper than " + std::to_string(NESTING_MOST));
        return faults;
    }
    json table;
    try {
        table = json::parse(bytes);
    } catch (const json::parse_error& e) {
        const std::string what = e.what();
        // After "[json.exception...] parse error at line L, column C: ".
        const std::size_t colon = what.find(": ", what.find("parse error"));
        faults.push_back(place(e.byte > 0 ? e.byte - 1 : 0) +
                         (colon != std::string::npos ? shown_ascii(what.substr(colon + 2)) : "not JSON"));
        return faults;
    }
    Checker& c = l.check;
    if (!members(c, table, "the table", {"group", "main", "end", "menu", "closing", "general", "roles"})) return faults;
    Kit made = builtin_kit();
    made.store = store;
    if (const auto group = plain_text(c, table, "group", "group", GROUP_MOST)) made.group = *group;
    made.main = screen_of(l, table, "main", "main");
    made.end = screen_of(l, table, "end", "end");
    read_menu(c, table, made.menu);
    read_closing(c, table, *store, made.closing);
    if (table.contains("general")) {
        made.general = form_of(l, table["general"], "general");
    } else {
        c.fault("general", "no general form");
    }
    read_roles(l, table, made.menu);
    for (const Role& r : store->roles) {
        if (made.general != nullptr && std::string_view(r.form->name) == made.general->name)
            c.fault("role " + std::string(r.spoken), "form name '" + std::string(r.form->name) + "' is the general form's");
    }
    // The reader tells a role's form by its rows above its first gap, which
    // nothing typed reaches: no two role forms may show the same there.
    for (std::size_t i = 0; i < store->roles.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (!alike_above_gaps(*store->roles[j].form, *store->roles[i].form)) continue;
            c.fault("role " + std::string(store->roles[i].spoken),
                    "its form shows what role " + std::string(store->roles[j].spoken) +
                        "'s does above their first gaps, so a saved file could not tell them apart");
        }
    }
    made.roles = store->roles;
    if (faults.empty()) kit = std::move(made);
    return faults;
}

std::vector<std::string> load_kit(const std::string& dir, Kit& kit) {
    std::string shown = dir;
    while (shown.size() > 1 && shown.back() == '/') shown.pop_back();
    const int dirfd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0) return {shown + ": " + std::strerror(errno)};
    const KitFileReader read = [dirfd](const std::string& name, std::size_t most, std::string& bytes, std::string& why) {
        open_how how{};
        how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        const int fd = static_cast<int>(syscall(SYS_openat2, dirfd, name.c_str(), &how, sizeof how));
        if (fd < 0) {
            why = errno == EXDEV ? "outside the kit's directory" : std::strerror(errno);
            return false;
        }
        struct stat st {};
        int err = fstat(fd, &st) != 0 ? errno : 0;
        if (err == 0 && !S_ISREG(st.st_mode)) {
            close(fd);
            why = "not a regular file";
            return false;
        }
        bytes.assign(most + 1, '\0');
        std::size_t got = 0;
        if (err == 0) err = read_full(fd, bytes.data(), bytes.size(), got);
        close(fd);
        if (err != 0) {
            why = std::strerror(err);
            return false;
        }
        if (got > most) {
            why = "larger than " + std::to_string(most) + " bytes";
            return false;
        }
        bytes.resize(got);
        return true;
    };
    std::vector<std::string> faults = make_kit(shown, read, kit);
    close(dirfd);
    return faults;
}
