#include "read/gallery.h"

#include <cstdio>
#include <ctime>

#include "read/output.h"
#include "read/png.h"

namespace {

constexpr const char* STYLE =
    "body{margin:0;padding:1rem;background:#111;color:#ddd;font:16px/1.4 sans-serif}"
    "h1{font-size:1.4rem;margin:0 0 1rem}"
    "main{display:grid;gap:1rem;grid-template-columns:repeat(auto-fill,minmax(min(100%,760px),1fr))}"
    "article{background:#222;border:1px solid #444;padding:.75rem;min-width:0}"
    "h2{font-size:1.1rem;margin:0 0 .25rem;overflow-wrap:anywhere}"
    "p{margin:.25rem 0;overflow-wrap:anywhere}"
    "img{display:block;max-width:100%;height:auto;image-rendering:pixelated;background:#000}"
    "nav a{color:#8cf;margin-right:1rem}"
    "pre{overflow-x:auto;font-size:.75rem;background:#000;padding:.5rem}";

}  // namespace

std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string url_name(std::string_view name) {
    std::string out;
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
                           b == '.' || b == '_' || b == '~';
        if (plain) {
            out += c;
            continue;
        }
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", b);
        out += hex;
    }
    return out;
}

std::string iso_date(std::int64_t mtime) {
    const std::time_t t = static_cast<std::time_t>(mtime);
    std::tm tm{};
    if (gmtime_r(&t, &tm) == nullptr) return "unknown";
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

std::string card_html(const Application& app, const std::string& base, std::int64_t mtime) {
    const std::string handle = answer(app.general, FORM_GEN.fields[0]).value_or("(handle scrolled off)");
    const std::string role = app.role.form != nullptr ? app.role.form->name : "incomplete";
    const std::string url = url_name(base);
    std::string text;
    append_text_view(text, app, false);

    std::string out = "<article>\n<h2>";
    out += html_escape(handle);
    out += "</h2>\n<p>";
    out += html_escape(role);
    out += " \xc2\xb7 <time>";
    out += iso_date(mtime);
    out += "</time> \xc2\xb7 ";
    out += html_escape(shown_name(app.name));
    out += "</p>\n<img src=\"" + url + ".png\" width=\"" + std::to_string(PNG_WIDTH) + "\" height=\"" +
           std::to_string(PNG_HEIGHT) + "\" alt=\"";
    out += html_escape("Both screens of " + handle + "'s application");
    out += "\">\n<nav><a href=\"" + url + ".APP\">.APP</a><a href=\"" + url + ".ans\">.ans</a><a href=\"" + url +
           ".bin\">.bin</a><a href=\"" + url + ".json\">JSON</a></nav>\n";
    out += "<details><summary>As text</summary><pre>";
    out += html_escape(text);
    out += "</pre></details>\n</article>\n";
    return out;
}

std::string page_head(std::size_t count) {
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        // No script runs on this page, whatever a file might smuggle in.
        "<meta http-equiv=\"Content-Security-Policy\" content=\"script-src 'none'; object-src 'none'; "
        "base-uri 'none'; form-action 'none'\">\n"
        "<title>TALVERIMOND applications</title>\n<style>";
    out += STYLE;
    out += "</style>\n</head>\n<body>\n<h1>TALVERIMOND applications (" + std::to_string(count) +
           ")</h1>\n<p><a href=\"applications.json\">applications.json</a></p>\n<main>\n";
    return out;
}

std::string page_tail() { return "</main>\n</body>\n</html>\n"; }
