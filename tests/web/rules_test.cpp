// SPDX-License-Identifier: MIT
// talweb's rules: the command line, the page's list of files, the Origin
// check, the caller's address, admission, talapply's command line.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "web/rules.h"

namespace {

web::Options parsed(std::vector<const char*> args, Failure* failure = nullptr) {
    args.insert(args.begin(), "talweb");
    web::Options o;
    Failure f = web::parse_options(static_cast<int>(args.size()), args.data(), o);
    if (failure != nullptr) *failure = f;
    return o;
}

TEST(Options, TheDefaultsAndEachValue) {
    const web::Options d = parsed({"--save-dir", "/in"});
    EXPECT_EQ(d.listen_host, "127.0.0.1");
    EXPECT_EQ(d.listen_port, 8025);
    EXPECT_FALSE(d.listen_ipv6);
    EXPECT_EQ(d.max_sessions, 32);
    EXPECT_EQ(d.max_per_address, 4);
    EXPECT_EQ(d.idle_timeout_s, -1);
    EXPECT_EQ(d.resume_s, 120);

    const web::Options o = parsed({"--save-dir=/in", "--listen", "[::1]:9000", "--origin", "https://a.example",
                                   "--origin=https://b.example", "--max-sessions", "200", "--max-per-address=1",
                                   "--tls-cert", "c.pem", "--tls-key", "k.pem", "--trusted-proxy", "127.0.0.1",
                                   "--trusted-proxy", "::1", "--idle-timeout", "0", "--notify", "true",
                                   "--web-dir", "/w", "--ping-timeout", "4", "--resume-window", "0"});
    EXPECT_EQ(o.save_dir, "/in");
    EXPECT_EQ(o.listen_host, "::1");
    EXPECT_TRUE(o.listen_ipv6);
    EXPECT_EQ(o.listen_port, 9000);
    EXPECT_EQ(o.origins, (std::vector<std::string>{"https://a.example", "https://b.example"}));
    EXPECT_EQ(o.max_sessions, 200);
    EXPECT_EQ(o.max_per_address, 1);
    EXPECT_EQ(o.tls_cert, "c.pem");
    EXPECT_EQ(o.tls_key, "k.pem");
    EXPECT_EQ(o.trusted_proxies, (std::vector<std::string>{"127.0.0.1", "::1"}));
    EXPECT_EQ(o.idle_timeout_s, 0);
    EXPECT_EQ(o.notify, "true");
    EXPECT_EQ(o.web_dir, "/w");
    EXPECT_EQ(o.ping_s, 4);
    EXPECT_EQ(o.resume_s, 0);
}

TEST(Options, UsageErrors) {
    const struct {
        std::vector<const char*> args;
        const char* line;
    } cases[] = {
        // arguments                                                  the line
        {{},                                                          "talweb: --save-dir DIR is required\n"},
        {{"--save-dir", "/in", "x"},                                  "talweb: no operand is taken: 'x'\n"},
        {{"--save-dir", "/in", "--bogus"},                            "talweb: unknown option '--bogus'\n"},
        {{"--save-dir", "/in", "--save-dir", "/b"},                   "talweb: --save-dir given twice\n"},
        {{"--save-dir", "/in", "--listen", "localhost:80"},           "talweb: bad value 'localhost:80' for --listen (ADDR:PORT)\n"},
        {{"--save-dir", "/in", "--listen", "127.0.0.1:0"},            "talweb: bad value '127.0.0.1:0' for --listen (ADDR:PORT)\n"},
        {{"--save-dir", "/in", "--listen", "::1:80"},                 "talweb: bad value '::1:80' for --listen (ADDR:PORT)\n"},
        {{"--save-dir", "/in", "--max-sessions", "0"},                "talweb: bad value '0' for --max-sessions (N)\n"},
        {{"--save-dir", "/in", "--max-per-address", "4x"},            "talweb: bad value '4x' for --max-per-address (N)\n"},
        {{"--save-dir", "/in", "--trusted-proxy", "proxy.lan"},       "talweb: bad value 'proxy.lan' for --trusted-proxy (ADDR)\n"},
        {{"--save-dir", "/in", "--ping-timeout", "1"},                "talweb: bad value '1' for --ping-timeout (SECONDS)\n"},
        {{"--save-dir", "/in", "--resume-window", "-1"},              "talweb: bad value '-1' for --resume-window (SECONDS)\n"},
        {{"--save-dir", "/in", "--tls-cert", "c.pem"},                "talweb: --tls-cert and --tls-key go together\n"},
        {{"--save-dir", "/in", "--origin"},                           "talweb: --origin needs a value (ORIGIN)\n"},
        {{"--save-dir", "/in", "--help=1"},                           "talweb: --help takes no value\n"},
        {{"--save-dir", "/in", "--notify", ""},                       "talweb: bad value '' for --notify (CMD)\n"},
        {{"--save-dir", "/in", "--max-sessions", "3\x1b"},            "talweb: bad value '3?' for --max-sessions (N)\n"},
        {{"--save-dir", "/in", "--remote-note", "a\tb"},              "talweb: bad value 'a?b' for --remote-note (TEXT)\n"},
        {{"--save-dir", "/in", "--remote-note", ""},                  "talweb: bad value '' for --remote-note (TEXT)\n"},
        {{"--save-dir", "/in", "--remote-note", "a\xc2\x85"},         "talweb: bad value 'a\xc2\x85' for --remote-note (TEXT)\n"},
    };
    for (const auto& c : cases) {
        Failure f;
        parsed(c.args, &f);
        EXPECT_EQ(f.line(), c.line);
        EXPECT_EQ(f.status, 2);
    }
}

TEST(Options, TheSysopsSentenceAsTalapplyTakesIt) {
    const std::string longest(240, 'x');
    Failure f;
    EXPECT_EQ(parsed({"--save-dir", "/in", "--remote-note", longest.c_str()}, &f).remote_note, longest);
    EXPECT_FALSE(f);
    EXPECT_EQ(parsed({"--save-dir", "/in", "--remote-note", "Greets \u00e0 all."}, &f).remote_note, "Greets \u00e0 all.");
    const std::string over = longest + "x";
    parsed({"--save-dir", "/in", "--remote-note", over.c_str()}, &f);
    EXPECT_EQ(f.line(), "talweb: bad value '" + over + "' for --remote-note (TEXT)\n");
    parsed({"--save-dir", "/in", "--remote-note", "\xff"}, &f);
    EXPECT_EQ(f.status, 2);
}

TEST(Options, HelpListsEveryOptionAndNeedsNoSaveDir) {
    Failure f;
    EXPECT_TRUE(parsed({"--help"}, &f).help);
    EXPECT_FALSE(f);
    const std::string help = web::help_text();
    for (const char* name : {"--listen", "--save-dir", "--origin", "--max-sessions", "--max-per-address",
                             "--tls-cert", "--tls-key", "--trusted-proxy", "--idle-timeout", "--notify",
                             "--kit", "--remote-note", "--web-dir", "--ping-timeout", "--resume-window", "--help", "--version"})
        EXPECT_NE(help.find(std::string("\n  ") + name + " "), std::string::npos) << name;
}

TEST(PageFiles, OnlyExactPathsOfTheList) {
    EXPECT_STREQ(web::page_file("/")->file, "index.html");
    EXPECT_STREQ(web::page_file("/xterm.js")->type, "text/javascript; charset=utf-8");
    using namespace std::string_view_literals;
    for (const std::string_view path : {""sv, "/index.html/"sv, "//index.html"sv, "/../index.html"sv,
                                        "/web/index.html"sv, "/INDEX.HTML"sv, "/terminus.ttf\0x"sv, "/apply"sv,
                                        "index.html"sv})
        EXPECT_EQ(web::page_file(path), nullptr) << path;
    for (const web::PageFile* f = web::page_files_begin(); f != web::page_files_end(); ++f)
        EXPECT_EQ(std::string(f->file).find('/'), std::string::npos) << f->file;
}

TEST(Origin, WhoMayOpenTheForm) {
    const std::vector<std::string> none, listed = {"https://apply.example.org", "http://127.0.0.1:8025"};
    const struct {
        const char* origin;
        const std::vector<std::string>* allowed;
        const char* scheme;
        const char* host;
        const char* local;  // the address the connection reached, at port 8025
        bool ok;
    } cases[] = {
        // origin                        allowed  scheme   host                 local          ok
        {"http://127.0.0.1:8025",        &none,   "http",  "127.0.0.1:8025",    "127.0.0.1",   true},
        {"HTTP://LocalHost:8025",        &none,   "http",  "localhost:8025",    "127.0.0.1",   true},
        {"http://127.0.0.1:8026",        &none,   "http",  "127.0.0.1:8025",    "127.0.0.1",   false},
        {"https://127.0.0.1:8025",       &none,   "http",  "127.0.0.1:8025",    "127.0.0.1",   false},
        {"http://evil.example",          &none,   "http",  "127.0.0.1:8025",    "127.0.0.1",   false},
        {"",                             &none,   "http",  "127.0.0.1:8025",    "127.0.0.1",   false},
        {"null",                         &none,   "http",  "",                  "127.0.0.1",   false},
        // DNS rebinding: the page's own origin, at a name talweb is not.
        {"http://evil.example:8025",     &none,   "http",  "evil.example:8025", "127.0.0.1",   false},
        {"http://localhost:8025",        &none,   "http",  "localhost:8025",    "192.0.2.1",   false},
        {"http://[::1]:8025",            &none,   "http",  "[::1]:8025",        "::1",         true},
        {"http://127.0.0.1:8025",        &none,   "http",  "127.0.0.1:8025",    "::ffff:127.0.0.1", true},
        {"http://127.0.0.2:8025",        &none,   "http",  "127.0.0.2:8025",    "127.0.0.1",   false},
        {"https://apply.example.org",    &listed, "http",  "127.0.0.1:8025",    "127.0.0.1",   true},
        {"http://127.0.0.1:8025",        &listed, "http",  "127.0.0.1:8025",    "127.0.0.1",   true},
        {"http://apply.example.org",     &listed, "https", "apply.example.org", "127.0.0.1",   false},
        {"https://apply.example.org.evil", &listed, "https", "apply.example.org", "127.0.0.1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(web::origin_allowed(c.origin, *c.allowed, c.scheme, c.host, c.local, 8025), c.ok)
            << c.origin << " " << c.host << " " << c.local;
}

TEST(Origin, TheHostIsTalwebsOwnAddress) {
    const struct {
        const char* host;
        const char* local;
        int port;
        const char* scheme;
        bool ok;
    } cases[] = {
        // host                  local         port  scheme   ok
        {"127.0.0.1:8025",       "127.0.0.1",  8025, "http",  true},
        {"127.0.0.1",            "127.0.0.1",  8025, "http",  false},
        {"127.0.0.1",            "127.0.0.1",  80,   "http",  true},
        {"127.0.0.1",            "127.0.0.1",  443,  "http",  false},
        {"127.0.0.1",            "127.0.0.1",  443,  "https", true},
        {"LOCALHOST:8025",       "127.0.0.5",  8025, "http",  true},
        {"localhost:8025",       "10.0.0.1",   8025, "http",  false},
        {"10.0.0.1:8025",        "10.0.0.1",   8025, "http",  true},
        {"[::1]:8025",           "::1",        8025, "http",  true},
        {"::1:8025",             "::1",        8025, "http",  false},
        {"evil.example:8025",    "127.0.0.1",  8025, "http",  false},
        {"",                     "127.0.0.1",  8025, "http",  false},
        {"127.0.0.1:8025",       "not an ip",  8025, "http",  false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(web::host_allowed(c.host, c.local, c.port, c.scheme), c.ok) << c.host << " " << c.local;
}

TEST(Origin, OnlyTheFormsSubprotocol) {
    EXPECT_TRUE(web::subprotocol_allowed(""));
    EXPECT_TRUE(web::subprotocol_allowed("talweb"));
    for (const char* asked : {"talweb-child", "talweb, talweb-child", "talweb-child, talweb", "chat", "TALWEB"})
        EXPECT_FALSE(web::subprotocol_allowed(asked)) << asked;
}

TEST(Page, EntityTagsAndRevalidation) {
    const std::string tag = web::entity_tag("body");
    EXPECT_EQ(tag.size(), 18U);
    EXPECT_EQ(tag.front(), '"');
    EXPECT_NE(tag, web::entity_tag("bodz"));
    EXPECT_EQ(tag, web::entity_tag("body"));
    EXPECT_EQ(web::entity_tag(""), "\"cbf29ce484222325\"");  // FNV-1a's offset basis
    const struct {
        std::string header;
        bool match;
    } cases[] = {
        {tag, true},
        {"W/" + tag, true},
        {"\"0000000000000000\", " + tag, true},
        {"*", true},
        {"", false},
        {"\"0000000000000000\"", false},
        {tag.substr(1), false},
    };
    for (const auto& c : cases) EXPECT_EQ(web::tag_matches(c.header, tag), c.match) << c.header;
}

TEST(Address, ForwardedForOnlyFromATrustedProxy) {
    const std::vector<std::string> proxies = {"127.0.0.1", "::1"};
    const struct {
        const char* peer;
        const char* forwarded;
        const char* address;
    } cases[] = {
        // peer                 X-Forwarded-For               the caller
        {"192.0.2.7",           "",                           "192.0.2.7"},
        {"192.0.2.7",           "198.51.100.1",               "192.0.2.7"},
        {"127.0.0.1",           "198.51.100.1",               "198.51.100.1"},
        {"127.0.0.1",           "10.0.0.1, 198.51.100.1",     "198.51.100.1"},
        {"127.0.0.1",           "198.51.100.1 ,2001:db8::5 ", "2001:db8::5"},
        {"127.0.0.1",           "not-an-address",             "127.0.0.1"},
        {"127.0.0.1",           "",                           "127.0.0.1"},
        {"::ffff:127.0.0.1",    "198.51.100.9",               "198.51.100.9"},
        {"::ffff:192.0.2.8",    "198.51.100.9",               "192.0.2.8"},
        {"::1",                 "::ffff:198.51.100.3",        "198.51.100.3"},
    };
    for (const auto& c : cases) EXPECT_EQ(web::client_address(c.peer, c.forwarded, proxies), c.address) << c.peer;
}

TEST(Admission, OriginThenTheHouseThenTheAddress) {
    web::Options o;
    o.max_sessions = 2;
    o.max_per_address = 1;
    EXPECT_EQ(web::admit(true, true, {0, 0}, o), web::Verdict::OPEN);
    EXPECT_EQ(web::admit(true, true, {1, 0}, o), web::Verdict::OPEN);
    EXPECT_EQ(web::admit(true, true, {1, 1}, o), web::Verdict::ADDRESS_FULL);
    EXPECT_EQ(web::admit(true, true, {2, 0}, o), web::Verdict::FULL);
    EXPECT_EQ(web::admit(true, true, {2, 2}, o), web::Verdict::FULL);
    EXPECT_EQ(web::admit(false, true, {0, 0}, o), web::Verdict::BAD_ORIGIN);
    EXPECT_EQ(web::admit(true, false, {0, 0}, o), web::Verdict::BAD_PROTOCOL);
    EXPECT_EQ(web::admit(true, false, {2, 2}, o), web::Verdict::BAD_PROTOCOL);
    EXPECT_EQ(web::http_status(web::Verdict::BAD_ORIGIN), 403);
    EXPECT_EQ(web::http_status(web::Verdict::BAD_PROTOCOL), 400);
    EXPECT_EQ(web::http_status(web::Verdict::FULL), 503);
    EXPECT_EQ(web::http_status(web::Verdict::ADDRESS_FULL), 429);
}

TEST(Child, CommandLineAndEnvironment) {
    web::Options o;
    o.save_dir = "/srv/inbox";
    EXPECT_EQ(web::child_argv("/usr/bin/talapply", o, false),
              (std::vector<std::string>{"/usr/bin/talapply", "--emulation", "xterm", "--charset", "utf8",
                                        "--save-dir", "/srv/inbox"}));
    o.idle_timeout_s = 60;
    o.notify = "mail -s new sysop";
    EXPECT_EQ(web::child_argv("t", o, true),
              (std::vector<std::string>{"t", "--emulation", "xterm", "--charset", "utf8", "--save-dir", "/srv/inbox",
                                        "--idle-timeout", "60", "--notify", "mail -s new sysop", "--line-mode"}));
    o.kit = "/srv/kits/bitfrost";
    EXPECT_EQ(web::child_argv("t", o, false).back(), "/srv/kits/bitfrost");
    EXPECT_EQ(web::child_argv("t", o, false).end()[-2], "--kit");
    o.remote_note = "Greets \u00e0 all.";
    EXPECT_EQ(web::child_argv("t", o, false).back(), "Greets \u00e0 all.");
    EXPECT_EQ(web::child_argv("t", o, false).end()[-2], "--remote-note");
    EXPECT_EQ(web::child_env("192.0.2.7", ""),
              (std::vector<std::string>{"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "TERM=xterm-256color",
                                        "REMOTE_ADDR=192.0.2.7"}));
    EXPECT_EQ(web::child_env("::1", "/var/lib/talweb").back(), "HOME=/var/lib/talweb");
}

TEST(Page, TheTitleAndTheHeadingNameTheKitsGroup) {
    const std::string page =
        "<title>TALVERIMOND application form</title>\n<body>\n<h1>Apply to TALVERIMOND</h1>\n<p>TALVERIMOND</p>\n";
    EXPECT_EQ(web::page_of_group(page, "A&B <crew>"),
              "<title>A&amp;B &lt;crew&gt; application form</title>\n<body>\n<h1>Apply to A&amp;B &lt;crew&gt;</h1>\n"
              "<p>TALVERIMOND</p>\n");
    EXPECT_EQ(web::page_of_group(page, "TALVERIMOND"), page);
}

TEST(LogLine, OnePerSession) {
    EXPECT_EQ(web::session_line(0, "192.0.2.7", "http://a.example", web::Verdict::OPEN, 0, 12.34),
              "talweb: 1970-01-01T00:00:00Z 192.0.2.7 origin http://a.example ok, talapply status 0, 12.3 s\n");
    EXPECT_EQ(web::session_line(86400, "192.0.2.7", "http://e\x1bvil", web::Verdict::BAD_ORIGIN, -1, 0),
              "talweb: 1970-01-02T00:00:00Z 192.0.2.7 origin http://e?vil refused, 403, 0.0 s\n");
    EXPECT_EQ(web::session_line(0, "::1", "", web::Verdict::FULL, -1, 0),
              "talweb: 1970-01-01T00:00:00Z ::1 origin (none) ok, every place taken, 503, 0.0 s\n");
}

}  // namespace
