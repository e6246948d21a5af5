// SPDX-License-Identifier: MIT
#include "web/rules.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <iterator>

#include "base/cmdline.h"
#include "base/utc_date.h"
#include "console/cp437.h"

#ifndef TALAPPLY_VERSION
#error "TALAPPLY_VERSION is set by the build"
#endif

namespace web {
namespace {

enum class Opt {
    HELP, VERSION, LISTEN, SAVE_DIR, ORIGIN, MAX_SESSIONS, MAX_PER_ADDRESS, TLS_CERT, TLS_KEY,
    TRUSTED_PROXY, IDLE_TIMEOUT, NOTIFY, KIT, REMOTE_NOTE, WEB_DIR, PING, RESUME
};

// The options.  Rules: one entry per option, in the order --help lists them;
// `value` names the option's value (nullptr: it takes none), given as the
// next argument or after "="; only a `repeat` option may be given twice.
struct OptionSpec {
    Opt opt;
    const char* name;
    const char* value;
    bool repeat;
    const char* help;
};

const OptionSpec OPTIONS[] = {
    // opt                   name                 value        repeat  help
    { Opt::LISTEN,          "--listen",          "ADDR:PORT", false, "listen there" },
    { Opt::SAVE_DIR,        "--save-dir",        "DIR",       false, "the inbox talapply saves into (required)" },
    { Opt::ORIGIN,          "--origin",          "ORIGIN",    true,  "a page origin that may open the form (repeatable)" },
    { Opt::MAX_SESSIONS,    "--max-sessions",    "N",         false, "forms open at once (32)" },
    { Opt::MAX_PER_ADDRESS, "--max-per-address", "N",         false, "forms open at once from one address (4)" },
    { Opt::TLS_CERT,        "--tls-cert",        "FILE",      false, "serve https and wss with this certificate" },
    { Opt::TLS_KEY,         "--tls-key",         "FILE",      false, "and this private key" },
    { Opt::TRUSTED_PROXY,   "--trusted-proxy",   "ADDR",      true,  "take X-Forwarded-For from this peer (repeatable)" },
    { Opt::IDLE_TIMEOUT,    "--idle-timeout",    "SECONDS",   false, "passed to talapply" },
    { Opt::NOTIFY,          "--notify",          "CMD",       false, "passed to talapply: run CMD after each save" },
    { Opt::KIT,             "--kit",             "DIR",       false, "passed to talapply: the group's own form (its kit)" },
    { Opt::REMOTE_NOTE,     "--remote-note",     "TEXT",      false, "passed to talapply: TEXT below the closing screen" },
    { Opt::WEB_DIR,         "--web-dir",         "DIR",       false, "the page's files (found beside the program)" },
    { Opt::PING,            "--ping-timeout",    "SECONDS",   false, "drop a link silent this long, pinged at half" },
    { Opt::RESUME,          "--resume-window",   "SECONDS",   false, "keep a dropped form this long for its page" },
    { Opt::HELP,            "--help",            nullptr,     false, "this text" },
    { Opt::VERSION,         "--version",         nullptr,     false, "the version" },
};

// The page's files.  Rules: one per line; a request path is answered only
// when it is exactly one of these; the file is read from the page's folder
// at the start, never a symbolic link.
const PageFile PAGE[] = {
    // path               file in the folder   media type
    { "/",                "index.html",        "text/html; charset=utf-8" },
    { "/index.html",      "index.html",        "text/html; charset=utf-8" },
    { "/talweb.js",       "talweb.js",         "text/javascript; charset=utf-8" },
    { "/talweb.css",      "talweb.css",        "text/css; charset=utf-8" },
    { "/favicon.svg",     "favicon.svg",       "image/svg+xml" },
    { "/xterm.js",        "xterm.js",          "text/javascript; charset=utf-8" },
    { "/xterm.css",       "xterm.css",         "text/css; charset=utf-8" },
    { "/addon-webgl.js",  "addon-webgl.js",    "text/javascript; charset=utf-8" },
    { "/terminus.ttf",    "terminus.ttf",      "font/ttf" },
};

// Sent with every answer.  Rules: one header per line; the policy lets the
// page load only its own files and open only its own WebSocket, and never
// be framed.  Inline style is allowed (never script): xterm.js's DOM
// renderer, the fallback where WebGL is missing, styles its rows with it.
const Header HEADERS[] = {
    // name                        value
    { "content-security-policy:", "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; "
                                  "img-src 'self'; connect-src 'self'; base-uri 'none'; form-action 'none'; "
                                  "frame-ancestors 'none'" },
    { "x-content-type-options:",  "nosniff" },
    { "x-frame-options:",         "DENY" },
    { "referrer-policy:",         "no-referrer" },
    { "cache-control:",           "no-cache" },
};

// The limits taken for counts and seconds.
constexpr int MAX_COUNT = 100000;
constexpr int MAX_SECONDS = 24 * 60 * 60;

Failure usage(const std::string& why) { return Failure("talweb", why, USAGE_STATUS); }

Failure bad_value(const OptionSpec& entry, std::string_view value) {
    return usage(std::string("bad value '") + shown(value) + "' for " + entry.name + " (" + entry.value + ")");
}

bool number(std::string_view s, int lo, int hi, int& out) {
    int n = 0;
    const char* end = s.data() + s.size();
    const auto [ptr, ec] = std::from_chars(s.data(), end, n);
    if (s.empty() || ec != std::errc() || ptr != end || n < lo || n > hi) return false;
    out = n;
    return true;
}

bool ip_address(const std::string& s, bool& v6) {
    unsigned char buf[16];
    if (inet_pton(AF_INET, s.c_str(), buf) == 1) {
        v6 = false;
        return true;
    }
    if (inet_pton(AF_INET6, s.c_str(), buf) == 1) {
        v6 = true;
        return true;
    }
    return false;
}

// ADDR:PORT, with an IPv6 address in brackets.
bool listen_address(std::string_view v, Options& o) {
    const std::size_t colon = v.rfind(':');
    if (colon == std::string_view::npos) return false;
    std::string_view host = v.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    else if (host.find(':') != std::string_view::npos) return false;
    bool v6 = false;
    int port = 0;
    if (!ip_address(std::string(host), v6) || !number(v.substr(colon + 1), 1, 65535, port)) return false;
    o.listen_host = host;
    o.listen_ipv6 = v6;
    o.listen_port = port;
    return true;
}

// The options whose value, a path or a command, is kept as given (but never
// empty).  Rules: one per line, each option of OPTIONS at most once.
const TextOption<Opt, Options> TEXT_OPTIONS[] = {
    // opt              member
    { Opt::SAVE_DIR,    &Options::save_dir },
    { Opt::TLS_CERT,    &Options::tls_cert },
    { Opt::TLS_KEY,     &Options::tls_key },
    { Opt::NOTIFY,      &Options::notify },
    { Opt::KIT,         &Options::kit },
    { Opt::WEB_DIR,     &Options::web_dir },
};

Failure store_option(const OptionSpec& entry, std::string_view value, Options& o) {
    const std::string v(value);
    bool v6 = false;
    if (const auto* text = text_option(TEXT_OPTIONS, entry.opt)) {
        if (value.empty()) return bad_value(entry, value);
        o.*text->to = v;
        return {};
    }
    switch (entry.opt) {
    case Opt::HELP: o.help = true; break;
    case Opt::VERSION: o.version = true; break;
    case Opt::LISTEN:
        if (!listen_address(value, o)) return bad_value(entry, value);
        break;
    case Opt::ORIGIN:
        if (value.empty()) return bad_value(entry, value);
        o.origins.push_back(v);
        break;
    case Opt::TRUSTED_PROXY:
        if (!ip_address(v, v6)) return bad_value(entry, value);
        o.trusted_proxies.push_back(v);
        break;
    case Opt::MAX_SESSIONS:
    case Opt::MAX_PER_ADDRESS: {
        int& to = entry.opt == Opt::MAX_SESSIONS ? o.max_sessions : o.max_per_address;
        if (!number(value, 1, MAX_COUNT, to)) return bad_value(entry, value);
        break;
    }
    case Opt::IDLE_TIMEOUT:
        if (!number(value, 0, MAX_SECONDS, o.idle_timeout_s)) return bad_value(entry, value);
        break;
    case Opt::PING:
        if (!number(value, 2, MAX_SECONDS, o.ping_s)) return bad_value(entry, value);
        break;
    case Opt::RESUME:
        if (!number(value, 0, MAX_SECONDS, o.resume_s)) return bad_value(entry, value);
        break;
    case Opt::REMOTE_NOTE:  // as talapply takes it, refused before talweb listens
        if (!plain_text(value, MAX_REMOTE_NOTE)) return bad_value(entry, value);
        o.remote_note = v;
        break;
    default:  // TEXT_OPTIONS, stored above
        break;
    }
    return {};
}

bool same_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// An address as written for a person: IPv4 mapped into IPv6 as IPv4.
std::string plain_address(std::string_view a) {
    constexpr std::string_view MAPPED = "::ffff:";
    if (a.size() > MAPPED.size() && same_text(a.substr(0, MAPPED.size()), MAPPED)) {
        bool v6 = true;
        const std::string rest(a.substr(MAPPED.size()));
        if (ip_address(rest, v6) && !v6) return rest;
    }
    return std::string(a);
}

}  // namespace

Failure parse_options(int argc, const char* const* argv, Options& options) {
    const Failure f = read_command_line(argc, argv, OPTIONS, usage, [&options](const OptionSpec& entry, std::string_view value) {
        return store_option(entry, value, options);
    });
    if (f) return f;
    if (options.help || options.version) return {};
    if (options.save_dir.empty()) return usage("--save-dir DIR is required");
    if (options.tls_cert.empty() != options.tls_key.empty()) return usage("--tls-cert and --tls-key go together");
    return {};
}

std::string help_text() {
    constexpr std::size_t HELP_COLUMN = 32;
    std::string s =
        "Usage: talweb --save-dir DIR [--listen ADDR:PORT] [--origin ORIGIN]...\n"
        "              [--max-sessions N] [--max-per-address N] [--tls-cert FILE --tls-key FILE]\n"
        "              [--trusted-proxy ADDR]... [--idle-timeout SECONDS] [--notify CMD]\n"
        "              [--kit DIR] [--remote-note TEXT]\n"
        "              [--web-dir DIR] [--ping-timeout SECONDS] [--resume-window SECONDS]\n"
        "       talweb --help | --version\n"
        "Serves the TALVERIMOND application form to web browsers: a page, and for\n"
        "each visitor a talapply on a WebSocket at /apply.\n"
        "\n";
    for (const OptionSpec& entry : OPTIONS) {
        std::string left = std::string("  ") + entry.name;
        if (entry.value != nullptr) left += std::string(" ") + entry.value;
        s += left;
        s += std::string(left.size() < HELP_COLUMN ? HELP_COLUMN - left.size() : 1, ' ');
        s += entry.help;
        // The defaults, from where they are set.
        if (entry.opt == Opt::LISTEN)
            s += " (" + Options{}.listen_host + ":" + std::to_string(Options{}.listen_port) + "; [::1]:PORT for IPv6)";
        if (entry.opt == Opt::IDLE_TIMEOUT) s += " (its default: " + std::to_string(DEFAULT_REMOTE_IDLE_S) + ")";
        if (entry.opt == Opt::PING) s += " (" + std::to_string(Options{}.ping_s) + ")";
        if (entry.opt == Opt::RESUME) s += " (" + std::to_string(Options{}.resume_s) + "; 0: off)";
        s += '\n';
    }
    s +=
        "\n"
        "Without --origin a WebSocket is opened only for a page of the scheme, host\n"
        "and port it was asked at, and only at talweb's own address (or localhost).\n"
        "Refusals: 403 for another or no Origin, 400 for a subprotocol, 503 when\n"
        "every place is taken, 429 when the caller's address has its share.\n"
        "A page whose link dropped gets its form back within --resume-window.\n"
        "talapply is the one beside this program; it runs in stream mode (xterm,\n"
        "UTF-8) with REMOTE_ADDR the caller's address.  One line per session goes\n"
        "to standard error.\n"
        "\n"
        "Exit status: 0 after SIGTERM or SIGINT, 1 a start-up failure, 2 a usage error.\n";
    return s;
}

std::string version_text() { return std::string("talweb ") + TALAPPLY_VERSION + "\n"; }

const PageFile* page_file(std::string_view path) {
    for (const PageFile& f : PAGE) {
        if (path == f.path) return &f;
    }
    return nullptr;
}
const PageFile* page_files_begin() { return std::begin(PAGE); }
const PageFile* page_files_end() { return std::end(PAGE); }
const Header* security_headers_begin() { return std::begin(HEADERS); }
const Header* security_headers_end() { return std::end(HEADERS); }

bool host_allowed(std::string_view host, std::string_view local_ip, int port, std::string_view scheme) {
    const std::string ip = plain_address(local_ip);
    bool v6 = false;
    if (!ip_address(ip, v6)) return false;
    unsigned char bytes[16];
    inet_pton(v6 ? AF_INET6 : AF_INET, ip.c_str(), bytes);
    const bool loopback = v6 ? ip == "::1" : bytes[0] == 127;
    const bool own_port = port == (scheme == "https" ? 443 : 80);
    const std::string name = v6 ? "[" + ip + "]" : ip;
    for (const std::string& n : {name, std::string(loopback ? "localhost" : "")}) {
        if (n.empty()) continue;
        if (same_text(host, n + ":" + std::to_string(port)) || (own_port && same_text(host, n))) return true;
    }
    return false;
}

bool origin_allowed(std::string_view origin, const std::vector<std::string>& allowed, std::string_view scheme,
                    std::string_view host, std::string_view local_ip, int port) {
    if (origin.empty()) return false;
    if (!allowed.empty()) {
        for (const std::string& a : allowed) {
            if (same_text(origin, a)) return true;
        }
        return false;
    }
    if (!host_allowed(host, local_ip, port, scheme)) return false;
    return same_text(origin, std::string(scheme) + "://" + std::string(host));
}

bool subprotocol_allowed(std::string_view requested) {
    return trimmed(requested).empty() || trimmed(requested) == "talweb";
}

std::string client_address(std::string_view peer, std::string_view forwarded_for,
                           const std::vector<std::string>& trusted) {
    const std::string from = plain_address(peer);
    bool is_trusted = false;
    for (const std::string& t : trusted) is_trusted = is_trusted || same_text(from, plain_address(t));
    if (!is_trusted || forwarded_for.empty()) return from;
    const std::size_t comma = forwarded_for.rfind(',');
    const std::string last(trimmed(comma == std::string_view::npos ? forwarded_for : forwarded_for.substr(comma + 1)));
    bool v6 = false;
    return ip_address(last, v6) ? plain_address(last) : from;
}

Verdict admit(bool origin_ok, bool protocol_ok, const House& house, const Options& o) {
    if (!origin_ok) return Verdict::BAD_ORIGIN;
    if (!protocol_ok) return Verdict::BAD_PROTOCOL;
    if (house.open >= o.max_sessions) return Verdict::FULL;
    if (house.from_address >= o.max_per_address) return Verdict::ADDRESS_FULL;
    return Verdict::OPEN;
}

int http_status(Verdict v) {
    switch (v) {
    case Verdict::OPEN: return 200;
    case Verdict::BAD_ORIGIN: return 403;
    case Verdict::BAD_PROTOCOL: return 400;
    case Verdict::FULL: return 503;
    case Verdict::ADDRESS_FULL: return 429;
    }
    return 500;
}

const char* verdict_text(Verdict v) {
    switch (v) {
    case Verdict::OPEN: return "ok";
    case Verdict::BAD_ORIGIN: return "refused";
    case Verdict::BAD_PROTOCOL: return "no such subprotocol";
    case Verdict::FULL: return "ok, every place taken";
    case Verdict::ADDRESS_FULL: return "ok, the address has its share";
    }
    return "?";
}

std::string entity_tag(std::string_view body) {
    std::uint64_t h = 14695981039346656037ULL;
    for (const char c : body) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ULL;
    }
    char buf[24];
    std::snprintf(buf, sizeof buf, "\"%016llx\"", static_cast<unsigned long long>(h));
    return buf;
}

bool tag_matches(std::string_view if_none_match, std::string_view tag) {
    while (!if_none_match.empty()) {
        const std::size_t comma = if_none_match.find(',');
        std::string_view one = trimmed(if_none_match.substr(0, comma));
        if (one.substr(0, 2) == "W/") one.remove_prefix(2);
        if (one == "*" || one == tag) return true;
        if (comma == std::string_view::npos) break;
        if_none_match.remove_prefix(comma + 1);
    }
    return false;
}

std::vector<std::string> child_argv(const std::string& talapply, const Options& o, bool line_mode) {
    std::vector<std::string> argv = {talapply, "--emulation", "xterm", "--charset", "utf8", "--save-dir", o.save_dir};
    if (o.idle_timeout_s >= 0) argv.insert(argv.end(), {"--idle-timeout", std::to_string(o.idle_timeout_s)});
    if (!o.notify.empty()) argv.insert(argv.end(), {"--notify", o.notify});
    if (!o.kit.empty()) argv.insert(argv.end(), {"--kit", o.kit});
    if (!o.remote_note.empty()) argv.insert(argv.end(), {"--remote-note", o.remote_note});
    if (line_mode) argv.emplace_back("--line-mode");
    return argv;
}

std::vector<std::string> child_env(std::string_view address, std::string_view home) {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "TERM=xterm-256color",
                                    "REMOTE_ADDR=" + std::string(address)};
    if (!home.empty()) env.push_back("HOME=" + std::string(home));
    return env;
}

std::string session_line(std::time_t when, std::string_view address, std::string_view origin, Verdict v, int status,
                         double seconds) {
    const std::string stamp = utc_date(when, ISO_UTC).value_or("?");
    std::string line = "talweb: " + stamp + " " + shown(address) + " origin " +
                       (origin.empty() ? "(none)" : shown(origin)) + " " + verdict_text(v);
    if (v != Verdict::OPEN) {
        line += ", " + std::to_string(http_status(v));
    } else {
        line += status >= 0 ? ", talapply status " + std::to_string(status) : std::string(", talapply not started");
    }
    char secs[32];
    std::snprintf(secs, sizeof secs, ", %.1f s\n", seconds);
    return line + secs;
}

std::string page_of_group(std::string html, std::string_view group) {
    constexpr std::string_view BUILT_IN = "TALVERIMOND";
    std::string named;
    for (const char c : group) {
        switch (c) {
        case '&': named += "&amp;"; break;
        case '<': named += "&lt;"; break;
        case '>': named += "&gt;"; break;
        case '"': named += "&quot;"; break;
        default: named += c;
        }
    }
    for (const std::string_view tag : {"title>", "h1>"}) {
        const std::size_t open = html.find("<" + std::string(tag));
        const std::size_t close = html.find("</" + std::string(tag), open);
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::size_t at = html.find(BUILT_IN, open);
        if (at < close) html.replace(at, BUILT_IN.size(), named);
    }
    return html;
}

}  // namespace web
