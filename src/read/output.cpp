#include "read/output.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "console/cp437.h"
#include "console/sgr.h"
#include "read/view_colour.h"

namespace {

// The UTF-8 bytes of each glyph of the code page 437 table, made once from it
// so that the text view copies bytes instead of encoding every cell.
struct GlyphBytes {
    std::array<std::array<char, 4>, 256> bytes{};
    std::array<std::uint8_t, 256> size{};
    GlyphBytes() {
        for (int b = 0; b < 256; ++b) {
            std::string s;
            append_glyph(s, static_cast<std::uint8_t>(b));
            for (std::size_t i = 0; i < s.size(); ++i) bytes[b][i] = s[i];
            size[b] = static_cast<std::uint8_t>(s.size());
        }
    }
};

const GlyphBytes& glyph_bytes() {
    static const GlyphBytes table;
    return table;
}

void append_cell(std::string& out, std::uint8_t b) {
    const GlyphBytes& g = glyph_bytes();
    out.append(g.bytes[b].data(), g.size[b]);
}

bool is_blank(std::uint8_t b) { return b == 0x20 || b == 0x00; }

bool is_control(char32_t cp) { return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0); }

void append_hex_byte(std::string& out, unsigned char b) {
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02x", b);
    out += hex;
}

// Copies `raw`, writing bytes that are not UTF-8, and with `controls` also
// control characters, as \xNN.
std::string escape_name(std::string_view raw, bool controls) {
    const std::string s(raw);
    std::string out;
    std::size_t pos = 0;
    while (pos < s.size()) {
        const std::size_t start = pos;
        char32_t cp = 0;
        const bool ok = next_utf8(s, &pos, &cp);
        if (ok && !(controls && is_control(cp))) {
            out.append(s, start, pos - start);
            continue;
        }
        for (std::size_t i = start; i < pos; ++i) append_hex_byte(out, static_cast<unsigned char>(s[i]));
    }
    return out;
}

// The text view's inner loop: glyph bytes copied straight into the string.
void append_plain_row(std::string& out, const Record& record, int y, const GlyphBytes& g) {
    const std::size_t first = static_cast<std::size_t>((y - 1) * 80);
    std::size_t end = first + 80;
    while (end > first && is_blank(record[end - 1])) --end;
    const std::size_t old = out.size();
    out.resize(old + 4 * (end - first) + 1);
    char* p = out.data() + old;
    for (std::size_t i = first; i < end; ++i) {
        const std::uint8_t b = record[i];
        std::memcpy(p, g.bytes[b].data(), 4);
        p += g.size[b];
    }
    *p++ = '\n';
    out.resize(static_cast<std::size_t>(p - out.data()));
}

void append_colour_row(std::string& out, const Record& record, const std::uint8_t* image, int y) {
    int current = -1;
    for (int x = 0; x < 80; ++x) {
        const std::size_t cell = static_cast<std::size_t>((y - 1) * 80 + x);
        const std::uint8_t b = record[cell];
        const std::uint8_t attr = shown_attribute(record, image, cell);
        if (attr != current) append_sgr(out, attr);
        current = attr;
        append_cell(out, b);
    }
    out += "\x1b[0m\n";
}

nlohmann::ordered_json answers_of(const Record& record, const Form& form) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const Field& f : form.fields) out[f.key] = answer(record, f, Controls::AS_TYPED);
    return out;
}

// The roles in CSV column order.
constexpr int CSV_ROLES[] = {ROLE_MUSIC, ROLE_CODE, ROLE_ARTIST, ROLE_DIST};

void append_csv_form(std::string& out, const Record* record, const Form& form, Controls controls) {
    for (const Field& f : form.fields) {
        out += ',';
        if (record != nullptr) append_csv_field(out, answer(*record, f, controls));
    }
}

// Appends a control character outside ASCII's printable range as a \u escape.
void append_u_escape(std::string& out, unsigned cp) {
    char esc[7];
    std::snprintf(esc, sizeof esc, "\\u%04x", cp);
    out += esc;
}

}  // namespace

std::string shown_name(std::string_view raw) { return escape_name(raw, true); }

std::string utf8_name(std::string_view raw) { return escape_name(raw, false); }

std::string header_line(const Application& app) {
    std::string out = shown_name(app.name);
    out += ": handle \"";
    out += answer(app.general, FORM_GEN.fields[0], Controls::AS_GLYPHS);
    out += "\", ";
    if (app.role != nullptr) {
        out += "role ";
        out += app.role->name;
    } else {
        out += "incomplete (no role form)";
    }
    return out;
}

void append_screen(std::string& out, const Record& record, const std::uint8_t* image, bool colour) {
    const GlyphBytes& g = glyph_bytes();
    for (int y = 1; y <= 25; ++y) {
        if (colour) {
            append_colour_row(out, record, image, y);
        } else {
            append_plain_row(out, record, y, g);
        }
    }
}

void append_text_view(std::string& out, const Application& app, bool colour) {
    out += header_line(app);
    out += '\n';
    append_screen(out, app.general, FORM_GEN.image, colour);
    if (app.role != nullptr) append_screen(out, app.second, app.role->image, colour);
}

nlohmann::ordered_json json_of(const Application& app) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["file"] = utf8_name(app.name);
    out["complete"] = app.role != nullptr;
    out["role"] = app.role != nullptr ? nlohmann::ordered_json(app.role->name) : nullptr;
    out["answers"]["general"] = answers_of(app.general, FORM_GEN);
    out["answers"]["role"] = app.role != nullptr ? answers_of(app.second, *app.role) : nullptr;
    return out;
}

std::string json_text(const nlohmann::ordered_json& value) {
    // The library escapes U+0000-U+001F itself.  DEL (0x7F) and the C1
    // controls (C2 80-C2 9F) can only stand inside strings, and in UTF-8 those
    // bytes are never part of another character, so they are rewritten here.
    const std::string text = value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (b == 0x7F) {
            append_u_escape(out, b);
        } else if (b == 0xC2 && next >= 0x80 && next < 0xA0) {
            append_u_escape(out, next);
            ++i;
        } else {
            out.push_back(static_cast<char>(b));
        }
    }
    return out;
}

std::string csv_header() {
    std::string out = "file,role";
    for (const Field& f : FORM_GEN.fields) {
        out += ',';
        out += f.key;
    }
    for (int role : CSV_ROLES) {
        const Form* form = role_form(role);
        for (const Field& f : form->fields) {
            out += ',';
            out += form->name;
            out += '_';
            out += f.key;
        }
    }
    out += "\r\n";
    return out;
}

void append_csv_row(std::string& out, const Application& app, bool terminal) {
    const Controls controls = terminal ? Controls::AS_GLYPHS : Controls::AS_TYPED;
    append_csv_field(out, terminal ? shown_name(app.name) : utf8_name(app.name));
    out += ',';
    if (app.role != nullptr) append_csv_field(out, app.role->name);
    append_csv_form(out, &app.general, FORM_GEN, controls);
    for (int role : CSV_ROLES) {
        const Form* form = role_form(role);
        append_csv_form(out, form == app.role ? &app.second : nullptr, *form, controls);
    }
    out += "\r\n";
}

void append_csv_field(std::string& out, std::string_view value) {
    std::string field;
    if (!value.empty() && std::string_view("=+-@\t\r").find(value.front()) != std::string_view::npos) {
        field += '\'';
    }
    field += value;
    // Besides what RFC 4180 asks for, any other control character is quoted
    // too: a bare Tab would split the field for a reader that takes Tab as a
    // separator.
    const bool plain = std::none_of(field.begin(), field.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F || c == ',' || c == '"';
    });
    if (plain) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}
