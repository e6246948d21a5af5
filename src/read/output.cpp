// SPDX-License-Identifier: MIT
#include "read/output.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "console/cp437.h"
#include "console/sgr.h"
#include "base/utc_date.h"
#include "read/glyphs.h"
#include "read/view_colour.h"

namespace {

bool is_blank(std::uint8_t b) { return b == 0x20 || b == 0x00; }

// Appends the glyphs of `cells`, with `mark` before each byte that
// `needs_mark` picks (a quote doubled, a backslash escaped): straight into
// the string's storage, four bytes copied per cell (no glyph is longer).
template <typename NeedsMark>
void append_glyphs(std::string& out, std::string_view cells, const GlyphBytes& g, char mark, NeedsMark needs_mark) {
    const std::size_t old = out.size();
    out.resize(old + 5 * cells.size());
    char* p = out.data() + old;
    for (char c : cells) {
        const auto b = static_cast<std::uint8_t>(c);
        if (needs_mark(c)) *p++ = mark;
        std::memcpy(p, g.bytes[b].data(), 4);
        p += g.size[b];
    }
    out.resize(static_cast<std::size_t>(p - out.data()));
}

// The control characters, and the bidirectional embeddings, overrides and
// isolates, with which a name or a note could make the text after it read
// in another order on a terminal, a spreadsheet or a page.
bool is_control(char32_t cp) {
    return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0) || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

void append_hex_byte(std::string& out, unsigned char b) {
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02x", b);
    out += hex;
}

// The text view's inner loop: glyph bytes copied straight into the string.
void append_plain_row(std::string& out, const Record& record, int y, const GlyphBytes& g) {
    const std::size_t first = static_cast<std::size_t>(cell_index(1, y));
    std::size_t end = first + SCREEN_COLS;
    while (end > first && is_blank(record[end - 1])) --end;
    const std::size_t old = out.size();
    out.resize(old + 4 * (end - first) + 1);
    char* p = out.data() + old;
    std::size_t i = first;
    // Eight cells at a time while they are printable ASCII (0x20-0x7E), whose
    // glyphs are the bytes themselves; any other cell through the table.
    constexpr std::uint64_t ONES = 0x0101010101010101ull;
    constexpr std::uint64_t HIGH = 0x8080808080808080ull;
    for (; i + 8 <= end; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, record.data() + i, 8);
        const std::uint64_t del = w ^ (0x7F * ONES);
        const std::uint64_t other = (w | ((w - 0x20 * ONES) & ~w) | ((del - ONES) & ~del)) & HIGH;
        if (other == 0) {
            std::memcpy(p, &w, 8);
            p += 8;
            continue;
        }
        for (std::size_t k = i; k < i + 8; ++k) {
            const std::uint8_t b = record[k];
            std::memcpy(p, g.bytes[b].data(), 4);
            p += g.size[b];
        }
    }
    for (; i < end; ++i) {
        const std::uint8_t b = record[i];
        std::memcpy(p, g.bytes[b].data(), 4);
        p += g.size[b];
    }
    *p++ = '\n';
    out.resize(static_cast<std::size_t>(p - out.data()));
}

void append_colour_row(std::string& out, const SavedForm& saved, int y, const GlyphBytes& g) {
    int current = -1;
    for (int x = 1; x <= SCREEN_COLS; ++x) {
        const std::uint8_t b = record_cell(saved.record, x, y);
        const std::uint8_t attr = shown_attribute(saved, x, y);
        if (attr != current) append_sgr(out, attr);
        current = attr;
        out += g[b];
    }
    out += "\x1b[0m\n";
}

// Each form image's rows as the plain view writes them, made once: most
// rows of a saved form hold no answer and are the image's row as it is.
struct ImageRows {
    Record chars{};
    std::array<std::string, SCREEN_ROWS> text;
    explicit ImageRows(const Form& form) : chars(record_of(form.image)) {
        for (int y = 1; y <= SCREEN_ROWS; ++y) {
            append_plain_row(text[static_cast<std::size_t>(y - 1)], chars, y, glyph_bytes());
        }
    }
};

// The rows of one of the built-in forms, made once for each; a loaded
// kit's, each time they are asked for (into `made`).
const ImageRows& image_rows(const Kit& kit, const Form& form, std::optional<ImageRows>& made) {
    if (&kit == &builtin_kit()) return made_per_form<ImageRows>(form, [](const Form& f) { return ImageRows(f); });
    return made.emplace(form);
}

// One screen of the text view.
void append_screen(std::string& out, const Kit& kit, const SavedForm& saved, bool colour) {
    const GlyphBytes& g = glyph_bytes();
    std::optional<ImageRows> made;
    const ImageRows& image = image_rows(kit, *saved.form, made);
    for (int y = 1; y <= SCREEN_ROWS; ++y) {
        if (colour) {
            append_colour_row(out, saved, y, g);
            continue;
        }
        // Row y shows the image's row y + scrolled.
        const int image_row = y + saved.scrolled;
        if (image_row <= SCREEN_ROWS &&
            std::memcmp(saved.record.data() + cell_index(1, y), image.chars.data() + cell_index(1, image_row),
                        SCREEN_COLS) == 0) {
            out += image.text[static_cast<std::size_t>(image_row - 1)];
        } else {
            append_plain_row(out, saved.record, y, g);
        }
    }
}

// ", general form scrolled by 2 rows", or nothing when it did not scroll.
void append_scrolled_note(std::string& out, const char* which, int scrolled) {
    if (scrolled == 0) return;
    out += ", ";
    out += which;
    out += " form scrolled by ";
    out += std::to_string(scrolled);
    out += scrolled == 1 ? " row" : " rows";
}

// JSON: every text written is glyphs or a shown name, which hold no control
// character, so a string needs only its quote and backslash escaped.
void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
}

// An answer as a JSON string straight from its cells, or null.
void append_json_answer(std::string& out, const SavedForm& saved, const Field& field, const GlyphBytes& g) {
    const std::optional<std::string_view> cells = answer_cells(saved, field);
    if (!cells) {
        out += "null";
        return;
    }
    out += '"';
    append_glyphs(out, *cells, g, '\\', [](char c) { return c == '"' || c == '\\'; });
    out += '"';
}

// Writes the punctuation of either layout: `open`/`close` a brace with the
// lines indented for `depth`, `key` a member's name with its separator.
struct JsonWriter {
    std::string& out;
    bool pretty;
    int depth = 1;  // the array member's own indentation
    void newline() {
        if (!pretty) return;
        out += '\n';
        out.append(static_cast<std::size_t>(2 * depth), ' ');
    }
    void open() {
        out += '{';
        ++depth;
    }
    void close() {
        --depth;
        newline();
        out += '}';
    }
    // Without `name`, only the separator and the line: the caller writes the key.
    void key(const char* name, bool first) {
        if (!first) out += ',';
        newline();
        if (name == nullptr) return;
        out += '"';
        out += name;
        out += pretty ? "\": " : "\":";
    }
};

void append_json_answers(JsonWriter& w, const SavedForm& saved) {
    const GlyphBytes& g = glyph_bytes();
    w.open();
    bool first = true;
    for (const Field& f : saved.form->fields) {
        w.key(f.key, first);
        first = false;
        append_json_answer(w.out, saved, f, g);
    }
    w.close();
}

// The review's members of an application's object.
void append_json_review(JsonWriter& w, const Review& review) {
    std::string& out = w.out;
    w.key("status", false);
    append_json_string(out, status_name(review.status));
    w.key("votes", false);
    if (review.votes.empty()) out += "{}";
    if (!review.votes.empty()) {
        w.open();
        for (const Vote& v : review.votes) {
            w.key(nullptr, &v == &review.votes.front());
            append_json_string(out, shown_name(v.member));
            out += w.pretty ? ": " : ":";
            append_json_string(out, v.yes ? "yes" : "no");
        }
        w.close();
    }
    w.key("notes", false);
    out += '[';
    bool first = true;
    for (const ReviewLine& line : review.lines) {
        if (line.what != What::NOTE) continue;
        if (!first) out += w.pretty ? ", " : ",";
        first = false;
        out += w.pretty ? "{\"time\": " : "{\"time\":";
        append_json_string(out, utc_date(line.time, ISO_UTC).value_or(""));
        out += w.pretty ? ", \"member\": " : ",\"member\":";
        append_json_string(out, shown_name(line.member));
        out += w.pretty ? ", \"text\": " : ",\"text\":";
        append_json_string(out, shown_name(line.text));
        out += '}';
    }
    out += ']';
}

// An answer as a CSV field straight from its cells, by the rules of
// append_csv_field: the glyph of a byte below 0x80 is that byte, and no
// glyph above it holds an ASCII byte, so the bytes tell what to quote.
void append_csv_answer(std::string& out, std::string_view cells, const GlyphBytes& g) {
    bool quote = false;
    for (char c : cells) quote |= c == ',' || c == '"';
    if (quote) out += '"';
    const char lead = cells.empty() ? ' ' : cells.front();
    if (lead == '=' || lead == '+' || lead == '-' || lead == '@') out += '\'';
    append_glyphs(out, cells, g, '"', [](char c) { return c == '"'; });
    if (quote) out += '"';
}

void append_csv_form(std::string& out, const SavedForm* saved, const Form& form, const GlyphBytes& g) {
    for (const Field& f : form.fields) {
        out += ',';
        if (saved == nullptr) continue;
        const std::optional<std::string_view> cells = answer_cells(*saved, f);
        if (cells) append_csv_answer(out, *cells, g);
    }
}

}  // namespace

std::string shown_name(std::string_view raw) {
    const std::string s(raw);
    std::string out;
    std::size_t pos = 0;
    while (pos < s.size()) {
        const std::size_t start = pos;
        char32_t cp = 0;
        if (next_utf8(s, &pos, &cp) && !is_control(cp)) {
            out.append(s, start, pos - start);
            continue;
        }
        for (std::size_t i = start; i < pos; ++i) append_hex_byte(out, static_cast<unsigned char>(s[i]));
    }
    return out;
}

std::string header_line(const Application& app) {
    std::string out = shown_name(app.name);
    const std::optional<std::string> handle = answer(app.general, app.kit->general->fields[0]);
    if (handle) {
        out += ": handle \"";
        out += *handle;
        out += "\", ";
    } else {
        out += ": handle scrolled off, ";
    }
    if (app.role.form != nullptr) {
        out += "role ";
        out += app.role.form->name;
    } else {
        out += "incomplete (no role form)";
    }
    append_scrolled_note(out, "general", app.general.scrolled);
    if (app.role.form != nullptr) append_scrolled_note(out, "role", app.role.scrolled);
    return out;
}

void append_text_view(std::string& out, const Application& app, bool colour) {
    out += header_line(app);
    out += '\n';
    append_screen(out, *app.kit, app.general, colour);
    if (app.role.form != nullptr) append_screen(out, *app.kit, app.role, colour);
    if (!app.review || app.review->lines.empty()) return;
    out += "review: ";
    out += status_name(app.review->status);
    out += ", " + votes_text(*app.review) + "\n";
    for (const ReviewLine& line : app.review->lines) out += "  " + review_entry_text(line) + "\n";
}

std::string votes_text(const Review& review) {
    return std::to_string(review.yes()) + " yes " + std::to_string(review.no()) + " no";
}

std::string review_entry_text(const ReviewLine& line) {
    return utc_date(line.time, ISO_UTC).value_or("?") + " " + shown_name(line.member) + ": " +
           what_name(line.what) + " " + shown_name(line.text);
}

void append_json(std::string& out, const Application& app, JsonLayout layout) {
    JsonWriter w{out, layout == JsonLayout::ARRAY_MEMBER};
    const bool complete = app.role.form != nullptr;
    w.open();
    w.key("file", true);
    append_json_string(out, shown_name(app.name));
    w.key("complete", false);
    out += complete ? "true" : "false";
    w.key("role", false);
    if (complete) {
        append_json_string(out, app.role.form->name);
    } else {
        out += "null";
    }
    w.key("scrolled", false);
    w.open();
    w.key("general", true);
    out += std::to_string(app.general.scrolled);
    w.key("role", false);
    out += complete ? std::to_string(app.role.scrolled) : "null";
    w.close();
    w.key("answers", false);
    w.open();
    w.key("general", true);
    append_json_answers(w, app.general);
    w.key("role", false);
    if (complete) {
        append_json_answers(w, app.role);
    } else {
        out += "null";
    }
    w.close();
    if (app.review) append_json_review(w, *app.review);
    w.close();
}

void append_json_member(std::string& out, const Application& app, bool first) {
    out += first ? "  " : ",\n  ";
    append_json(out, app, JsonLayout::ARRAY_MEMBER);
}

void append_json_line(std::string& out, const Application& app) {
    append_json(out, app, JsonLayout::ONE_LINE);
    out += '\n';
}

std::string csv_header(bool reviews, const Kit& kit) {
    std::string out = "file,role";
    for (const Field& f : kit.general->fields) {
        out += ',';
        out += f.key;
    }
    for (const Role& role : kit.roles) {
        const Form* form = role.form;
        for (const Field& f : form->fields) {
            out += ',';
            out += form->name;
            out += '_';
            out += f.key;
        }
    }
    out += reviews ? ",scrolled,status,votes_yes,votes_no\r\n" : ",scrolled\r\n";
    return out;
}

void append_csv_row(std::string& out, const Application& app) {
    const GlyphBytes& g = glyph_bytes();
    append_csv_field(out, shown_name(app.name));
    out += ',';
    if (app.role.form != nullptr) append_csv_field(out, app.role.form->name);
    append_csv_form(out, &app.general, *app.kit->general, g);
    for (const Role& role : app.kit->roles) {
        const Form* form = role.form;
        append_csv_form(out, form == app.role.form ? &app.role : nullptr, *form, g);
    }
    out += ",general ";
    out += std::to_string(app.general.scrolled);
    if (app.role.form != nullptr) {
        out += " role ";
        out += std::to_string(app.role.scrolled);
    }
    if (app.review) {
        out += ',';
        out += status_name(app.review->status);
        out += ',' + std::to_string(app.review->yes()) + ',' + std::to_string(app.review->no());
    }
    out += "\r\n";
}

void append_csv_field(std::string& out, std::string_view value) {
    const bool prefix = !value.empty() && std::string_view("=+-@\t\r").find(value.front()) != std::string_view::npos;
    // Besides what RFC 4180 asks for, any other control character is quoted
    // too: a bare Tab would split the field for a reader that takes Tab as a
    // separator.
    const bool plain = std::none_of(value.begin(), value.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F || c == ',' || c == '"';
    });
    if (!plain) out += '"';
    if (prefix) out += '\'';
    for (char c : value) {
        if (c == '"') out += '"';
        out += c;
    }
    if (!plain) out += '"';
}
