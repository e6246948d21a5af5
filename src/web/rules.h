// SPDX-License-Identifier: MIT
// talweb's rules, pure: its command line, the page's files, whether an
// Origin may open the form, who the caller is, whether a place is free,
// talapply's command line and environment, and the log line of a session.
// The server (server.cpp) gathers the facts from libwebsockets and acts.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"

namespace web {

// The largest WebSocket message taken from a browser: far above any burst
// of keys or paste the form takes; a larger one closes the link.
inline constexpr std::size_t MAX_MESSAGE = 64 * 1024;

// The command line as given.
struct Options {
    bool help = false;
    bool version = false;
    std::string listen_host = "127.0.0.1";  // an IPv4 address, or IPv6 without brackets
    int listen_port = 8025;
    bool listen_ipv6 = false;               // listen_host is an IPv6 address
    std::string save_dir;                   // required
    std::vector<std::string> origins;       // empty: the scheme, host and port asked for
    int max_sessions = 32;
    int max_per_address = 4;
    std::string tls_cert, tls_key;          // both or neither
    std::vector<std::string> trusted_proxies;
    int idle_timeout_s = -1;                // -1: talapply's own default
    std::string notify;                     // "": none
    std::string kit;                        // "": talapply's built-in kit
    std::string remote_note;                // "": none
    std::string web_dir;                    // "": found beside the program
    int ping_s = 30;                        // a silent link is pinged at half, dropped at this
    int resume_s = 120;                     // a dropped form is kept this long for its page (0: never)
};

// Reads argv into `options`.  A Failure (status USAGE_STATUS) for an unknown option, a
// missing or bad value, an option given twice (but for the repeatable
// ones), an operand, or a missing --save-dir or half a TLS pair; its line
// is "talweb: WHY", and TRY_HELP follows it.
Failure parse_options(int argc, const char* const* argv, Options& options);
inline constexpr const char* TRY_HELP = "Try 'talweb --help'.\n";
std::string help_text();
std::string version_text();

// A file of the page: the request path it answers, its file in the page's
// folder, its media type.
struct PageFile {
    const char* path;
    const char* file;
    const char* type;
};
// The one entry answering exactly `path`, or nullptr.
const PageFile* page_file(std::string_view path);
// Every entry, for loading them at the start.
const PageFile* page_files_begin();
const PageFile* page_files_end();

// The headers of every answer, the page's and the refusals' alike.
struct Header {
    const char* name;  // with its colon, as libwebsockets takes it
    const char* value;
};
const Header* security_headers_begin();
const Header* security_headers_end();

// Whether a request naming `host` in its Host header came for talweb by
// its own address: the address and port the connection reached (`local_ip`,
// `port`), IPv6 in brackets, the port left out only where it is the
// scheme's own; "localhost" too where that address is a loopback one.  Any
// other name may be one an attacker's DNS points at talweb (rebinding).
bool host_allowed(std::string_view host, std::string_view local_ip, int port, std::string_view scheme);

// Whether a WebSocket upgrade carrying `origin` may open the form: one of
// `allowed` when any are given, else exactly `scheme://host` with the host
// (and port) the request named, when host_allowed says so (`local_ip` and
// `port` as it takes them).  Scheme and host are compared without letter
// case; a missing or empty Origin never may.
bool origin_allowed(std::string_view origin, const std::vector<std::string>& allowed, std::string_view scheme,
                    std::string_view host, std::string_view local_ip, int port);

// Whether an upgrade's Sec-WebSocket-Protocol may open the form: none
// asked for, or only the form's own ("talweb").  Any other is refused, so
// no client ever reaches a protocol of talweb's inside.
bool subprotocol_allowed(std::string_view requested);

// The caller's address: the peer's, or, when the peer is one of the trusted
// proxies, the last address of X-Forwarded-For (the one the proxy added),
// if that is an IP address.  IPv4 mapped into IPv6 is written as IPv4.
std::string client_address(std::string_view peer, std::string_view forwarded_for,
                           const std::vector<std::string>& trusted);

// Whether a caller gets a place.
enum class Verdict { OPEN, BAD_ORIGIN, BAD_PROTOCOL, FULL, ADDRESS_FULL };
struct House {
    int open = 0;          // sessions open
    int from_address = 0;  // of them from the caller's address
};
Verdict admit(bool origin_ok, bool protocol_ok, const House& house, const Options& o);
// The HTTP status of a verdict (200 for OPEN), and the text the refusal's
// body and the log carry.
int http_status(Verdict v);
const char* verdict_text(Verdict v);

// A page file's entity tag: its body's 64-bit FNV-1a hash in hex, quoted.
std::string entity_tag(std::string_view body);
// Whether an If-None-Match header names `tag` (or is "*"); weak tags ("W/")
// match their strong form.
bool tag_matches(std::string_view if_none_match, std::string_view tag);

// talapply's command line for a session: stream mode with the xterm and
// UTF-8 profile, the inbox, the idle limit, notify command, kit and the
// sysop's sentence if given.
std::vector<std::string> child_argv(const std::string& talapply, const Options& o, bool line_mode);
// The page `html` (index.html) for the form of `group`: the built-in
// group's name in its title and its heading replaced by `group`'s, escaped.
std::string page_of_group(std::string html, std::string_view group);
// Its environment: nothing of talweb's but HOME; the caller's address.
std::vector<std::string> child_env(std::string_view address, std::string_view home);

// The log line of a session: "talweb: WHEN ADDRESS origin VERDICT ... \n".
// `status` is talapply's exit status, or -1 where none ran; `origin` is
// shown with control bytes as '?'.
std::string session_line(std::time_t when, std::string_view address, std::string_view origin, Verdict v, int status,
                         double seconds);

}  // namespace web
