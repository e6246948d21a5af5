// libFuzzer target: the reader's parsing and its four renderings (plain and
// colour text, JSON, CSV) on arbitrary bytes, checked against the output rules.
//
// Each input is used twice: as a whole file (mostly refused, which must give
// a reason), and as the makings of an application that parses: byte 0 picks
// the role (or none), the next NAME_BYTES the file name, and the rest
// overwrites the cells of both records outside the title row.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "output_rules.h"
#include "read/application.h"
#include "read/output.h"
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
