// SPDX-License-Identifier: MIT
#include "read/gallery.h"

#include <cstdio>

#include "read/output.h"
#include "read/png.h"
#include "base/utc_date.h"

namespace {

// Links light blue on the near-black page, visited ones violet; both read
// well on the cards' and the table's grey too.
constexpr const char* STYLE =
    "body{margin:0;padding:1rem;background:#111;color:#ddd;font:16px/1.4 sans-serif}"
    "a{color:#8cf}a:visited{color:#c9f}"
    "h1{font-size:1.4rem;margin:0 0 1rem}"
    "nav.pages a{margin-right:1rem;white-space:nowrap}"
    "table{border-collapse:collapse;margin:1rem 0;width:100%;font-size:.9rem}"
    "th,td{border-bottom:1px solid #333;padding:.2rem .5rem;text-align:left;overflow-wrap:anywhere}"
    "th{background:#222;white-space:nowrap}"
    "td:nth-child(-n+4),td:nth-child(7),td:nth-child(9){white-space:nowrap}"
    "main{display:grid;gap:1rem;grid-template-columns:repeat(auto-fill,minmax(min(100%,760px),1fr))}"
    "article{background:#222;border:1px solid #444;padding:.75rem;min-width:0}"
    "h2{font-size:1.1rem;margin:0 0 .25rem;overflow-wrap:anywhere}"
    "p{margin:.25rem 0;overflow-wrap:anywhere}"
    "img{display:block;max-width:100%;height:auto;image-rendering:pixelated;background:#000}"
    "nav.files a{margin-right:1rem}"
    "pre{overflow-x:auto;font-size:.75rem;background:#000;padding:.5rem}"
    "@media (max-width:600px){td:nth-child(n+6),th:nth-child(n+6){display:none}}";

std::string handle_of(const Application& app) {
    return answer(app.general, app.kit->general->fields[0]).value_or("(handle scrolled off)");
}

// The general form's answer of `key`, empty when it scrolled off.
std::string general_answer(const Application& app, std::string_view key) {
    for (const Field& f : app.kit->general->fields) {
        if (key == f.key) return answer(app.general, f).value_or("");
    }
    return "";
}

std::string role_of(const Application& app) { return app.role.form != nullptr ? app.role.form->name : "incomplete"; }

// The review shown: an application read without one is undecided.
const Review& review_of(const Application& app) {
    static const Review NONE;
    return app.review ? *app.review : NONE;
}

// YYYY-MM-DDTHH:MM:SSZ of `mtime`.
std::string rfc3339(std::int64_t mtime) {
    return utc_date(mtime, ISO_UTC).value_or("1970-01-01T00:00:00Z");
}

std::string cell(std::string_view text) { return "<td>" + html_escape(text) + "</td>"; }

}  // namespace

std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    std::size_t plain = 0;  // the start of the run not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char* ref = nullptr;
        switch (text[i]) {
        case '&': ref = "&amp;"; break;
        case '<': ref = "&lt;"; break;
        case '>': ref = "&gt;"; break;
        case '"': ref = "&quot;"; break;
        case '\'': ref = "&#39;"; break;
        default: continue;
        }
        out.append(text, plain, i - plain);
        out += ref;
        plain = i + 1;
    }
    out.append(text, plain);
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

std::string iso_date(std::int64_t mtime) { return rfc3339(mtime).substr(0, 10); }

std::size_t page_count(const Kit& kit) { return kit.roles.size() + 1 + STATUS_COUNT; }

std::size_t page_of(const Application& app) {
    const std::span<const Role> roles = app.kit->roles;
    for (std::size_t i = 0; i < roles.size(); ++i) {
        if (roles[i].form == app.role.form) return i;
    }
    return roles.size();
}

std::size_t status_page_of(const Application& app) {
    return app.kit->roles.size() + 1 + static_cast<std::size_t>(review_of(app).status);
}

std::string page_name(std::size_t page, const Kit& kit) {
    const std::span<const Role> roles = kit.roles;
    if (page < roles.size()) return std::string(roles[page].form->name) + ".html";
    if (page == roles.size()) return "incomplete.html";
    return std::string(STATUSES[page - roles.size() - 1].name) + ".html";
}

std::string card_html(const Application& app, const std::string& base, std::int64_t mtime) {
    const std::string handle = handle_of(app);
    const std::string url = url_name(base);
    std::string text;
    append_text_view(text, app, false);

    std::string out = "<article id=\"app-" + url + "\">\n<h2>";
    out += html_escape(handle);
    out += "</h2>\n<p>";
    out += html_escape(role_of(app));
    out += " \xc2\xb7 ";
    out += status_name(review_of(app).status);
    out += " \xc2\xb7 " + votes_text(review_of(app));
    out += " \xc2\xb7 <time>";
    out += iso_date(mtime);
    out += "</time> \xc2\xb7 ";
    out += html_escape(shown_name(app.name));
    out += "</p>\n<img src=\"" + url + ".png\" width=\"" + std::to_string(PNG_WIDTH) + "\" height=\"" +
           std::to_string(PNG_HEIGHT) + "\" loading=\"lazy\" alt=\"";
    out += html_escape("Both screens of " + handle + "'s application");
    out += "\">\n<nav class=\"files\"><a href=\"" + url + ".APP\">.APP</a><a href=\"" + url + ".ans\">.ans</a><a href=\"" +
           url + ".bin\">.bin</a><a href=\"" + url + ".json\">JSON</a></nav>\n";
    out += "<details><summary>As text</summary><pre>";
    out += html_escape(text);
    out += "</pre></details>\n</article>\n";
    return out;
}

std::string row_html(const Application& app, const std::string& base, std::int64_t mtime) {
    const std::string city = general_answer(app, "city");
    const std::string country = general_answer(app, "country");
    const std::string place = city.empty() || country.empty() ? city + country : city + " / " + country;
    std::string out = "<tr><td><a href=\"index.html#app-" + url_name(base) + "\">" + html_escape(handle_of(app)) +
                      "</a></td>";
    out += cell(role_of(app));
    out += cell(status_name(review_of(app).status));
    out += cell(votes_text(review_of(app)));
    out += cell(general_answer(app, "real_name"));
    out += cell(place);
    out += cell(general_answer(app, "age"));
    out += cell(general_answer(app, "groups"));
    out += "<td><time>" + iso_date(mtime) + "</time></td></tr>\n";
    return out;
}

std::string list_line(const Application& app, std::int64_t mtime) {
    return shown_name(app.name) + "\t" + rfc3339(mtime) + "\t" + handle_of(app) + "\t" + role_of(app) + "\t" +
           general_answer(app, "real_name") + "\t" + status_name(review_of(app).status) + "\t" +
           votes_text(review_of(app));
}

std::string list_header() { return "file\ttime\thandle\trole\treal_name\tstatus\tvotes"; }

std::string page_head(const std::string& title, std::size_t total, std::span<const std::size_t> counts,
                      const Kit& kit) {
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        // No script runs on this page, whatever a file might smuggle in.
        "<meta http-equiv=\"Content-Security-Policy\" content=\"script-src 'none'; object-src 'none'; "
        "base-uri 'none'; form-action 'none'\">\n"
        "<link rel=\"alternate\" type=\"application/atom+xml\" href=\"feed.xml\" title=\"New applications\">\n"
        "<title>" + html_escape(title) + "</title>\n<style>";
    out += STYLE;
    out += "</style>\n</head>\n<body>\n<h1>" + html_escape(title) + "</h1>\n<nav class=\"pages\"><a href=\"index.html\">all (" +
           std::to_string(total) + ")</a>";
    for (std::size_t p = 0; p < page_count(kit) && p < counts.size(); ++p) {
        const std::string name = page_name(p, kit);
        out += "<a href=\"" + name + "\">" + name.substr(0, name.size() - 5) + " (" + std::to_string(counts[p]) + ")</a>";
    }
    out += "<a href=\"feed.xml\">feed</a><a href=\"applications.json\">applications.json</a></nav>\n";
    out += "<table>\n<thead><tr><th>handle</th><th>role</th><th>status</th><th>votes</th><th>real name</th>"
           "<th>city / country</th><th>age</th><th>groups</th><th>date</th></tr></thead>\n<tbody>\n";
    return out;
}

std::string table_end() { return "</tbody>\n</table>\n"; }

std::string page_tail() { return "</body>\n</html>\n"; }

std::string urn_of(const Sha256& hash) {
    std::uint8_t b[16];
    for (int i = 0; i < 16; ++i) b[i] = hash[static_cast<std::size_t>(i)];
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x80);  // version 8: made by this program
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // the RFC 4122 variant
    char out[64];
    std::snprintf(out, sizeof out,
                  "urn:uuid:%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return out;
}

std::string feed_head(const std::string& feed_id, std::int64_t updated, const Kit& kit) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feed xmlns=\"http://www.w3.org/2005/Atom\">\n"
           "<title>" + html_escape(kit.group) + " applications</title>\n<id>" + feed_id + "</id>\n<updated>" +
           rfc3339(updated) + "</updated>\n<author><name>" + html_escape(kit.group) + "</name></author>\n"
           "<link rel=\"alternate\" type=\"text/html\" href=\"index.html\"/>\n";
}

namespace {

// One entry of the feed, linking to the card of `base`.
std::string entry_xml(const std::string& title, const std::string& id_source, std::int64_t updated,
                      const std::string& base, const std::string& summary) {
    return "<entry>\n<title>" + html_escape(title) + "</title>\n<id>" + urn_of(sha256(id_source)) +
           "</id>\n<updated>" + rfc3339(updated) + "</updated>\n<link rel=\"alternate\" type=\"text/html\" href=\"index.html#app-" +
           url_name(base) + "\"/>\n<summary>" + html_escape(summary) + "</summary>\n</entry>\n";
}

}  // namespace

std::string feed_entry(const Application& app, const std::string& base, std::int64_t mtime, const Sha256& hash) {
    const std::string handle = handle_of(app);
    const std::string title = app.role.form != nullptr ? handle + " applies as " + role_of(app) : handle + ", incomplete";
    std::string summary = general_answer(app, "real_name");
    for (const char* key : {"city", "country", "groups"}) {
        const std::string a = general_answer(app, key);
        if (!a.empty()) summary += (summary.empty() ? "" : ", ") + a;
    }
    return entry_xml(title, hex_of(hash) + "/" + app.name, mtime, base, summary);
}

std::vector<FeedEntry> status_entries(const Application& app, const std::string& base) {
    std::vector<FeedEntry> out;
    Status status = Status::UNDECIDED;
    for (const ReviewLine& line : review_of(app).lines) {
        if (line.what != What::STATUS || *status_named(line.text) == status) continue;
        status = *status_named(line.text);
        const std::string summary = std::string(status_name(status)) + ", set by " + shown_name(line.member);
        out.push_back({line.time, entry_xml(handle_of(app) + ": " + line.text, "status/" + app.name + "/" + review_line(line),
                                            line.time, base, summary)});
    }
    return out;
}

std::string feed_tail() { return "</feed>\n"; }
