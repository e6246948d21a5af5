// libFuzzer target: the reader's parsing, its four renderings (plain and
// colour text, JSON, CSV) and its art writers (.ans, .bin, PNG, the
// gallery's card) on arbitrary bytes, checked against the output rules.
//
// Each input is used twice: as a whole file (mostly refused, which must give
// a reason), and as the makings of an application that parses: byte 0 picks
// the role (or none), the next NAME_BYTES the file name, and the rest
// overwrites the cells of both records outside the title row.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "output_rules.h"
#include "read/application.h"
#include "read/art.h"
#include "read/gallery.h"
#include "read/output.h"
#include "read/png.h"
#include "screens/images.h"

namespace {

constexpr std::size_t NAME_BYTES = 16;

void require(bool ok, const char* rule, const std::string& detail) {
    if (ok) return;
    std::fprintf(stderr, "rule broken: %s: %s\n", rule, detail.c_str());
    std::abort();
}

void check_text(const std::string& text, const char* what, std::string_view allowed, bool sgr) {
    const std::string bad_utf8 = utf8_fault(text);
    require(bad_utf8.empty(), what, bad_utf8);
    const std::string bad_control = control_fault(text, allowed, sgr);
    require(bad_control.empty(), what, bad_control);
}

void check_answers(const nlohmann::json& got, const Record& record, const Form& form) {
    require(got.size() == form.fields.size(), "json answers", "count");
    for (const Field& f : form.fields) {
        require(got.at(f.key) == answer(record, f, Controls::AS_TYPED), "json answer", f.key);
    }
}

void check_art(const Application& app, bool png);

void check_outputs(const Application& app) {
    std::string plain;
    append_text_view(plain, app, false);
    check_text(plain, "plain text", "\n", false);
    std::string colour;
    append_text_view(colour, app, true);
    check_text(colour, "colour text", "\n", true);

    const std::string json = json_text(json_of(app));
    check_text(json, "json", "\n", false);
    const nlohmann::json doc = nlohmann::json::parse(json);  // throws, and so fails, on bad JSON
    require(doc.at("file") == utf8_name(app.name), "json file", app.name);
    require(doc.at("complete") == (app.role != nullptr), "json complete", "");
    check_answers(doc.at("answers").at("general"), app.general, FORM_GEN);
    if (app.role != nullptr) check_answers(doc.at("answers").at("role"), app.second, *app.role);

    // Exported CSV keeps what was typed and the file name's characters.
    std::string exported;
    append_csv_row(exported, app, false);
    const std::string bad_csv = utf8_fault(exported);
    require(bad_csv.empty(), "csv", bad_csv);
    std::string shown;
    append_csv_row(shown, app, true);
    check_text(shown, "csv for a terminal", "\r\n", false);
    // Drawing a PNG takes milliseconds: one input in eight does.
    check_art(app, app.general[0] % 8 == 0);
}

std::size_t count(const std::string& s, char c) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), c)); }

// The markup of a card: what a card of nothing but the form images holds.
const std::string& reference_card() {
    static const std::string card = [] {
        Application app;
        app.name = "x";
        for (std::size_t i = 0; i < app.general.size(); ++i) app.general[i] = IMAGE_GEN[2 * i];
        return card_html(app, "x");
    }();
    return card;
}

void check_art(const Application& app, bool png) {
    const Picture pic = picture_of(app);
    std::string bin;
    append_bin(bin, pic, sauce_of(app));
    require(bin.size() == ART_BYTES + 1 + SAUCE_BYTES, "bin size", std::to_string(bin.size()));
    require(std::memcmp(pic.data(), bin.data(), ART_BYTES) == 0, "bin cells", "");
    require(bin.compare(ART_BYTES, 8, "\x1aSAUCE00") == 0, "bin sauce", "");

    // ANSI art: no byte a viewer acts on but SGR sequences, CR LF and the one Ctrl-Z.
    std::string ans;
    append_ans(ans, pic, sauce_of(app));
    const std::size_t eof = ans.size() - SAUCE_BYTES - 1;
    require(ans.find('\x1a') == eof, "ans end of file", std::to_string(ans.find('\x1a')));
    const std::string data = ans.substr(0, eof);
    for (std::size_t i = 0; i < data.size(); ++i) {
        const auto b = static_cast<unsigned char>(data[i]);
        if (b == '\r') require(i + 1 < data.size() && data[i + 1] == '\n', "ans CR LF", std::to_string(i));
        if (b == '\n') require(i > 0 && data[i - 1] == '\r', "ans CR LF", std::to_string(i));
        if (b == 0x1b) {
            const std::size_t m = data.find('m', i);
            require(m != std::string::npos && data.compare(i, 2, "\x1b[") == 0 &&
                        data.find_first_not_of("0123456789;", i + 2) == m,
                    "ans SGR", std::to_string(i));
        }
        require(b != 0x00 && b != 0x09 && b != 0x1a, "ans control byte", std::to_string(i));
    }
    std::uint32_t size = 0;
    for (int k = 3; k >= 0; --k) size = size << 8 | static_cast<std::uint8_t>(ans[eof + 1 + 90 + k]);
    require(size == eof, "ans FileSize", std::to_string(size));

    // The card: valid UTF-8 and exactly the markup of its own, whatever the file holds.
    const std::string card = card_html(app, "x");
    const std::string bad = utf8_fault(card);
    require(bad.empty(), "card", bad);
    for (char c : {'<', '>', '"', '\''}) {
        require(count(card, c) == count(reference_card(), c), "card markup", std::string(1, c));
    }
    if (png) {
        std::string image;
        const Failure f = png_of(pic, image);
        require(!f && image.compare(0, 4, "\x89PNG") == 0, "png", f.line());
    }
}

Record record_of(const std::uint8_t* image) {
    Record r{};
    for (std::size_t i = 0; i < r.size(); ++i) r[i] = image[2 * i];
    return r;
}

void fuzz_whole_file(const std::uint8_t* data, std::size_t size) {
    Application app;
    std::string error;
    if (!parse_application(std::span<const std::uint8_t>(data, size), &app, &error)) {
        require(error.rfind("not an application (", 0) == 0, "refusal reason", error);
        return;
    }
    check_outputs(app);
}

void fuzz_overlay(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    const Form* role = role_form(data[0] % 5);
    std::size_t at = 1;
    Application app;
    for (; at < size && at <= NAME_BYTES; ++at) app.name.push_back(static_cast<char>(data[at]));
    app.general = record_of(IMAGE_GEN);
    if (role != nullptr) app.second = record_of(role->image);
    for (Record* r : {&app.general, &app.second}) {
        for (std::size_t i = 0; i < r->size() && at < size; ++i) {
            if (i / 80 != 1) (*r)[i] = data[at++];
        }
    }
    // The titles are untouched, so the bytes must parse as this application.
    std::string bytes(app.general.begin(), app.general.end());
    if (role != nullptr) bytes.append(app.second.begin(), app.second.end());
    Application parsed;
    std::string error;
    require(parse_application(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), &parsed,
                              &error),
            "titled records parse", error);
    require(parsed.role == role, "role found", role != nullptr ? role->name : "none");
    app.role = role;
    check_outputs(app);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_whole_file(data, size);
    fuzz_overlay(data, size);
    return 0;
}
