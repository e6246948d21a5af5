// SPDX-License-Identifier: MIT
// The server.  One thread, libwebsockets' own poll loop, two vhosts: the
// one that listens knows only the form's protocol, so no client can ask
// for another; the other, not listening, holds talapply's descriptors.
// Each session has up to three descriptors in the loop: the WebSocket
// while a page is on it, our end of the socket pair whose other end is
// talapply's standard input and output, and a pidfd that becomes readable
// when talapply ends.  A session ends when all three are closed; then its
// log line is written.
//
// Flow control: talapply's output waits in a buffer of OUT_CAP bytes; when
// it is full, talapply's socket is no longer read (so talapply blocks on
// its writes) until the browser has taken half.  Keys wait in a buffer
// that stops the WebSocket being read above IN_HIGH.  Neither grows beyond
// its bound plus one read.
//
// Descriptors: every connection that is not (yet) a session is one of at
// most `waiting_cap`, each given REQUEST_S seconds; a new one past the cap
// closes the oldest.  With the sessions' three each and FD_RESERVE kept
// free, the loop never meets EMFILE, so a visitor is always answered.
//
// A page whose WebSocket drops while its form runs gets it back: talapply
// is held for --resume-window seconds, and a WebSocket that opens with
// ?resume=1 and whose first message is "resume TOKEN" (the token the
// session sent in its first text message, from the same origin) takes the
// session over, talapply redrawing its screen whole (line by line, the last
// lines shown again); a token serves once.
#include "web/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

// glibc 2.36's header declares pidfd_open without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include <libwebsockets.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace web {
namespace {

constexpr std::size_t OUT_CAP = 16 * 1024;  // talapply's output held per session
constexpr std::size_t IN_HIGH = 8 * 1024;   // keys held before the browser is no longer read
constexpr std::size_t CHUNK = 16 * 1024;    // the most sent in one frame or HTTP write
constexpr int KILL_AFTER_S = 2;             // after a hang-up, talapply is killed if still there
constexpr int REQUEST_S = 10;               // a connection that is not a session is closed after this
constexpr int TOKEN_WAIT_S = 5;             // a resuming WebSocket's wait for its token
constexpr int FD_RESERVE = 16;              // descriptors never given to connections
constexpr int FDS_PER_SESSION = 3;          // the WebSocket, talapply's socket, its pidfd
constexpr int MIN_WAITING = 8;              // the fewest connections waiting that talweb starts with
constexpr rlim_t FD_WANTED = 8192;          // the soft limit raised to this (if the hard one allows)
constexpr std::size_t TOKEN_BYTES = 16;
constexpr std::size_t LINES_KEPT = 2048;     // line mode: the end of the output kept for a resumed page

// A byte queue: appended at the back, taken from the front.  Its storage is
// kept when it empties, for the next bytes (a busy link fills and empties it
// thousands of times), and what was taken is given up before it grows, so it
// holds at most about twice what the flow control lets wait in it.
struct Bytes {
    std::vector<unsigned char> data;
    std::size_t head = 0;
    std::size_t size() const { return data.size() - head; }
    const unsigned char* front() const { return data.data() + head; }
    void append(const void* p, std::size_t n) {
        if (head > 0 && head >= size()) {
            data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(head));
            head = 0;
        }
        const auto* b = static_cast<const unsigned char*>(p);
        data.insert(data.end(), b, b + n);
    }
    void drop(std::size_t n) {
        head += n;
        if (head >= data.size()) {
            data.clear();
            head = 0;
        }
    }
    void clear() { drop(size()); }
};

struct Server;

// A session, from its admission at the upgrade to its log line.  The
// WebSocket's opaque user data points at it (libwebsockets frees a
// connection's per-protocol data as it upgrades, never the opaque one).
struct Session {
    Server* server = nullptr;
    lws* ws = nullptr;     // the browser's WebSocket, while one is on the session
    lws* child = nullptr;  // our end of talapply's socket pair, until its end
    lws* reaper = nullptr; // talapply's pidfd, until talapply is reaped
    pid_t pid = -1;        // -1: talapply not started
    int sock = -1;
    int status = -1;       // talapply's exit status, as a shell gives it
    std::string address, origin;
    bool line_mode = false;
    bool awaiting_token = false;  // a resuming WebSocket, talapply not started
    bool hung_up = false;         // talapply's input ends once the keys held are in
    std::string token;            // what takes the session over ("": none)
    std::string note;             // a text message to send before the bytes
    std::string last_lines;       // line mode: the output's end, whole lines and the question
    std::time_t started = 0;
    std::chrono::steady_clock::time_point began;
    Bytes to_browser, to_child;
    bool child_paused = false, browser_paused = false;
    std::size_t message = 0;  // bytes of the WebSocket message being received
    lws_sorted_usec_list_t kill_timer{}, hold_timer{}, token_timer{};
};

// A file of the page, with what is sent for it.
struct Loaded {
    const PageFile* entry;
    std::string body;
    std::string gzipped;  // "": not worth it
    std::string tag;
};

// A connection that is not a session.
struct Waiting {
    lws* wsi;
    std::chrono::steady_clock::time_point since;
    bool doomed;
};

struct Server {
    const Options* o = nullptr;
    std::string talapply;
    std::string home;
    std::vector<Loaded> files;
    std::vector<std::unique_ptr<Session>> sessions;
    std::vector<Waiting> waiting;
    std::size_t waiting_cap = 0;
    lws_context* context = nullptr;
    lws_vhost* inside = nullptr;  // talapply's descriptors
    bool stopping = false;        // the loop is closing every session
    std::vector<unsigned char> scratch = std::vector<unsigned char>(LWS_PRE + CHUNK);
    lws_sorted_usec_list_t sweep{};
};

// Per HTTP connection: the file being sent.
struct Conn {
    const std::string* body;
    std::size_t sent;
};

volatile sig_atomic_t stop_signal = 0;
lws_context* signal_context = nullptr;

void on_stop(int sig) {
    stop_signal = sig;
    if (signal_context != nullptr) lws_cancel_service(signal_context);
}

Server& server_of(lws* wsi) { return *static_cast<Server*>(lws_context_user(lws_get_context(wsi))); }
Session* session_of(lws* wsi) { return static_cast<Session*>(lws_get_opaque_user_data(wsi)); }

std::string header(lws* wsi, lws_token_indexes token) {
    const int n = lws_hdr_total_length(wsi, token);
    if (n <= 0) return "";
    std::string s(static_cast<std::size_t>(n) + 1, '\0');
    if (lws_hdr_copy(wsi, s.data(), n + 1, token) < 0) return "";
    s.resize(static_cast<std::size_t>(n));
    return s;
}

// The value of the query's argument `name` ("origin="), or "".  The
// library copies the whole "name=value" and points past the name.
std::string url_arg(lws* wsi, const char* name) {
    char buf[512];
    const char* value = lws_get_urlarg_by_name(wsi, name, buf, sizeof buf);
    return value != nullptr ? value : "";
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

std::int64_t microseconds(int seconds) { return static_cast<std::int64_t>(seconds) * LWS_US_PER_SEC; }

// The address and port a connection reached.
bool local_end(lws* wsi, std::string& ip, int& port) {
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    if (getsockname(lws_get_socket_fd(wsi), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return false;
    char buf[INET6_ADDRSTRLEN] = "";
    if (sa.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&sa);
        inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf);
        port = ntohs(in6->sin6_port);
    } else {
        const auto* in4 = reinterpret_cast<const sockaddr_in*>(&sa);
        inet_ntop(AF_INET, &in4->sin_addr, buf, sizeof buf);
        port = ntohs(in4->sin_port);
    }
    ip = buf;
    return true;
}

struct Judged {
    std::string address, origin;
    Verdict verdict;
};

// The verdict on a WebSocket upgrade or on the page's question about one.
Judged judge(lws* wsi, const std::string& origin, const std::string& subprotocol) {
    Server& s = server_of(wsi);
    char peer[64] = "";
    lws_get_peer_simple(wsi, peer, sizeof peer);
    Judged j;
    j.address = client_address(peer, header(wsi, WSI_TOKEN_X_FORWARDED_FOR), s.o->trusted_proxies);
    j.origin = origin;
    std::string ip;
    int port = 0;
    const bool ok = local_end(wsi, ip, port) &&
                    origin_allowed(origin, s.o->origins, s.o->tls_cert.empty() ? "http" : "https",
                                   header(wsi, WSI_TOKEN_HOST), ip, port);
    House house;
    house.open = static_cast<int>(s.sessions.size());
    for (const auto& other : s.sessions) house.from_address += other->address == j.address;
    j.verdict = admit(ok, subprotocol_allowed(subprotocol), house, *s.o);
    return j;
}

// An answer of our own: the status, and `text` as a line of plain text.
// Written at once (it is small); false when it could not be.
bool answer(lws* wsi, unsigned status, const char* text, bool closing = false) {
    const std::string body = std::string(text) + "\n";
    unsigned char buf[LWS_PRE + 2048];
    unsigned char *start = buf + LWS_PRE, *p = start, *end = buf + sizeof buf - 1;
    static const char close_value[] = "close";
    if (lws_add_http_common_headers(wsi, status, "text/plain; charset=utf-8", body.size(), &p, end) ||
        (closing && lws_add_http_header_by_token(wsi, WSI_TOKEN_CONNECTION,
                                                 reinterpret_cast<const unsigned char*>(close_value),
                                                 sizeof close_value - 1, &p, end)) ||
        lws_finalize_write_http_header(wsi, start, &p, end))
        return false;
    std::memcpy(start, body.data(), body.size());
    return lws_write(wsi, start, body.size(), LWS_WRITE_HTTP_FINAL) == static_cast<int>(body.size());
}

// Answers, then carries on with the connection's next request (0) or
// closes it (-1).
int answer_and_go_on(lws* wsi, unsigned status, const char* text) {
    if (!answer(wsi, status, text)) return -1;
    return lws_http_transaction_completed(wsi) ? -1 : 0;
}

void log_refusal(const Judged& j) {
    std::fputs(session_line(std::time(nullptr), j.address, j.origin, j.verdict, -1, 0).c_str(), stderr);
}

void forget_waiting(Server& srv, lws* wsi) {
    std::erase_if(srv.waiting, [wsi](const Waiting& w) { return w.wsi == wsi; });
}

void doom(Waiting& w) {
    w.doomed = true;
    lws_set_timeout(w.wsi, PENDING_TIMEOUT_HTTP_CONTENT, LWS_TO_KILL_ASYNC);
}

// Every second: the connections that have waited too long are closed.
void sweep_waiting(lws_sorted_usec_list_t* sul) {
    Server& srv = *lws_container_of(sul, Server, sweep);
    const auto limit = std::chrono::steady_clock::now() - std::chrono::seconds(REQUEST_S);
    for (Waiting& w : srv.waiting) {
        if (!w.doomed && w.since < limit) doom(w);
    }
    lws_sul_schedule(srv.context, 0, &srv.sweep, sweep_waiting, LWS_US_PER_SEC);
}

void admit_connection(Server& srv, lws* wsi) {
    if (srv.waiting.size() >= srv.waiting_cap) {
        for (Waiting& w : srv.waiting) {
            if (!w.doomed) {
                doom(w);
                break;
            }
        }
    }
    srv.waiting.push_back({wsi, std::chrono::steady_clock::now(), false});
}

void drop_session(Session* s) {
    for (lws_sorted_usec_list_t* t : {&s->kill_timer, &s->hold_timer, &s->token_timer}) lws_sul_cancel(t);
    std::erase_if(s->server->sessions, [s](const std::unique_ptr<Session>& p) { return p.get() == s; });
}

// Ends a session whose descriptors are closed.
void finish_if_done(Session* s) {
    if (s->ws != nullptr || s->child != nullptr || s->reaper != nullptr) return;
    std::fputs(session_line(s->started, s->address, s->origin, Verdict::OPEN, s->status, seconds_since(s->began)).c_str(),
               stderr);
    drop_session(s);
}

void kill_late_child(lws_sorted_usec_list_t* sul) {
    Session* s = lws_container_of(sul, Session, kill_timer);
    if (s->reaper != nullptr && s->pid > 0) kill(s->pid, SIGKILL);
}

// Writes the keys held to talapply; once they are all in and the session
// is hung up, talapply's input ends.  Keys talapply's socket refuses are
// dropped.
void deliver_keys(Session* s) {
    while (s->to_child.size() > 0) {
        const ssize_t n = write(s->sock, s->to_child.front(), s->to_child.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            lws_callback_on_writable(s->child);
            return;
        }
        if (n < 0) {
            s->to_child.clear();
            return;
        }
        s->to_child.drop(static_cast<std::size_t>(n));
    }
    if (s->hung_up) shutdown(s->sock, SHUT_WR);
}

// The browser is gone for good: talapply gets every key that arrived, then
// the end of its input; it is killed if it has not gone soon.
void hang_up(Session* s) {
    if (s->hung_up || s->pid < 0) return;
    s->hung_up = true;
    s->token.clear();
    lws_sul_cancel(&s->hold_timer);
    s->to_browser.clear();
    if (s->child != nullptr) deliver_keys(s);
    if (s->reaper != nullptr) {
        kill(s->pid, SIGCONT);  // a stopped talapply sees its end too
        if (!s->server->stopping)
            lws_sul_schedule(s->server->context, 0, &s->kill_timer, kill_late_child, microseconds(KILL_AFTER_S));
    }
}

void hold_expired(lws_sorted_usec_list_t* sul) {
    Session* s = lws_container_of(sul, Session, hold_timer);
    if (s->ws == nullptr) hang_up(s);
}

// The session's WebSocket is gone (closed, or never became one): the
// session is held for its page when its form runs and may be resumed, else
// hung up.
void detach(lws* wsi) {
    Session* s = session_of(wsi);
    if (s == nullptr || s->ws != wsi) return;
    lws_set_opaque_user_data(wsi, nullptr);
    Server& srv = *s->server;
    s->ws = nullptr;
    s->note.clear();
    s->to_browser.clear();
    lws_sul_cancel(&s->token_timer);
    // talapply's output is read and forgotten from now on, so that it is
    // never left blocked in a write, held or on its way out.
    if (s->child_paused && s->child != nullptr) {
        s->child_paused = false;
        lws_rx_flow_control(s->child, 1);
    }
    if (!s->hung_up && s->reaper != nullptr && !s->token.empty() && !srv.stopping && srv.o->resume_s > 0) {
        lws_sul_schedule(srv.context, 0, &s->hold_timer, hold_expired, microseconds(srv.o->resume_s));
    } else {
        hang_up(s);
    }
    finish_if_done(s);
}

std::string new_token() {
    unsigned char raw[TOKEN_BYTES];
    std::size_t got = 0;
    while (got < sizeof raw) {
        const ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return "";  // no token: this session cannot be resumed
        got += static_cast<std::size_t>(n);
    }
    static const char HEX[] = "0123456789abcdef";
    std::string t;
    for (const unsigned char b : raw) {
        t += HEX[b >> 4];
        t += HEX[b & 15];
    }
    return t;
}

// Equal, in a time that does not depend on where they differ.
bool same_secret(const std::string& a, const std::string& b) {
    if (a.size() != b.size() || a.empty()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Gives the session a token, sent to its page.
void offer_token(Session* s) {
    if (s->server->o->resume_s <= 0 || s->hung_up) return;
    s->token = new_token();
    if (s->token.empty()) return;
    s->note = "token " + s->token;
    if (s->ws != nullptr) lws_callback_on_writable(s->ws);
}

// Starts talapply on a socket pair, its pidfd and our end in the loop.
bool start_child(Session* s) {
    Server& srv = *s->server;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
    const std::vector<std::string> args = child_argv(srv.talapply, *srv.o, s->line_mode);
    const std::vector<std::string> env = child_env(s->address, srv.home);
    std::vector<char*> argv, envp;
    for (const std::string& x : args) argv.push_back(const_cast<char*>(x.c_str()));
    for (const std::string& x : env) envp.push_back(const_cast<char*>(x.c_str()));
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        close(pair[0]);
        close(pair[1]);
        return false;
    }
    if (pid == 0) {
        // The child: the pair's end as standard input and output, standard
        // error talweb's own, nothing else open, default signals.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGPIPE, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        if (dup2(pair[1], 0) < 0 || dup2(pair[1], 1) < 0) _exit(127);
        close_range(3, ~0U, 0);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(pair[1]);
    s->pid = pid;
    s->sock = pair[0];
    fcntl(s->sock, F_SETFL, fcntl(s->sock, F_GETFL) | O_NONBLOCK);
    const int pidfd = pidfd_open(pid, 0);

    lws_adopt_desc_t d{};
    d.vh = srv.inside;
    d.type = LWS_ADOPT_RAW_FILE_DESC;
    d.vh_prot_name = "talweb-child";
    d.opaque = s;
    d.fd.filefd = s->sock;
    s->child = lws_adopt_descriptor_vhost_via_info(&d);
    if (pidfd >= 0) {
        d.fd.filefd = pidfd;
        s->reaper = lws_adopt_descriptor_vhost_via_info(&d);
    }
    if (s->child == nullptr || s->reaper == nullptr) {
        // Without both descriptors in the loop the session cannot run.
        for (lws* w : {s->child, s->reaper}) {
            if (w == nullptr) continue;
            lws_set_opaque_user_data(w, nullptr);
            lws_set_timeout(w, PENDING_TIMEOUT_KILLED_BY_PARENT, LWS_TO_KILL_ASYNC);
        }
        if (s->child == nullptr) close(s->sock);
        if (s->reaper == nullptr && pidfd >= 0) close(pidfd);
        s->child = s->reaper = nullptr;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        s->pid = -1;
        return false;
    }
    return true;
}

// A WebSocket's session gets its own talapply; false when none could start.
bool start_fresh(Session* s) {
    s->awaiting_token = false;
    lws_sul_cancel(&s->token_timer);
    if (!start_child(s)) return false;
    offer_token(s);
    return true;
}

void token_late(lws_sorted_usec_list_t* sul) {
    Session* s = lws_container_of(sul, Session, token_timer);
    if (s->awaiting_token && s->ws != nullptr && !start_fresh(s))
        lws_set_timeout(s->ws, PENDING_TIMEOUT_KILLED_BY_PARENT, LWS_TO_KILL_ASYNC);
}

// The first message of a resuming WebSocket: "resume TOKEN".  The session
// holding that token, from the same origin, is taken over (from its old
// WebSocket too, if that has not been seen to drop yet); else the
// WebSocket gets a talapply of its own.  False when it can get none.
bool take_over(Session* fresh, const void* in, std::size_t len) {
    Server& srv = *fresh->server;
    static const std::string PREFIX = "resume ";
    const std::string message(static_cast<const char*>(in), len);
    Session* held = nullptr;
    if (message.size() > PREFIX.size() && message.compare(0, PREFIX.size(), PREFIX) == 0) {
        const std::string token = message.substr(PREFIX.size());
        for (const auto& other : srv.sessions) {
            if (other.get() != fresh && !other->hung_up && other->origin == fresh->origin &&
                same_secret(other->token, token))
                held = other.get();
        }
    }
    if (held == nullptr) return start_fresh(fresh);
    lws* ws = fresh->ws;
    if (held->ws != nullptr) {
        lws_set_opaque_user_data(held->ws, nullptr);
        lws_set_timeout(held->ws, PENDING_TIMEOUT_KILLED_BY_PARENT, LWS_TO_KILL_ASYNC);
    }
    lws_sul_cancel(&held->hold_timer);
    held->ws = ws;
    held->to_browser.clear();
    held->message = 0;
    held->browser_paused = false;
    if (held->child_paused && held->child != nullptr) {
        held->child_paused = false;
        lws_rx_flow_control(held->child, 1);
    }
    lws_set_opaque_user_data(ws, held);
    drop_session(fresh);  // no talapply, no line: it became the held one
    offer_token(held);
    if (held->line_mode) {
        // Lines are not redrawn: the last ones are shown again, the
        // question among them.
        held->to_browser.append(held->last_lines.data(), held->last_lines.size());
        lws_callback_on_writable(ws);
    } else {
        kill(held->pid, SIGWINCH);  // talapply draws its screen whole
    }
    return true;
}

// Line mode: keeps the end of talapply's output, from a line's start.
void keep_lines(Session* s, const unsigned char* p, std::size_t n) {
    if (!s->line_mode) return;
    s->last_lines.append(reinterpret_cast<const char*>(p), n);
    if (s->last_lines.size() <= LINES_KEPT) return;
    const std::size_t from = s->last_lines.find('\n', s->last_lines.size() - LINES_KEPT / 2);
    s->last_lines.erase(0, from == std::string::npos ? s->last_lines.size() - LINES_KEPT / 2 : from + 1);
}

// Sends the note, then what talapply wrote, or, once talapply is gone and
// all of it sent, closes the WebSocket with its status.
int browser_writeable(lws* wsi, Session* s) {
    Server& srv = *s->server;
    if (!s->note.empty()) {
        const std::size_t n = s->note.size();
        std::memcpy(srv.scratch.data() + LWS_PRE, s->note.data(), n);
        s->note.clear();
        if (lws_write(wsi, srv.scratch.data() + LWS_PRE, n, LWS_WRITE_TEXT) < static_cast<int>(n)) return -1;
        lws_callback_on_writable(wsi);
        return 0;
    }
    if (s->to_browser.size() > 0) {
        const std::size_t n = std::min(s->to_browser.size(), CHUNK);
        std::memcpy(srv.scratch.data() + LWS_PRE, s->to_browser.front(), n);
        if (lws_write(wsi, srv.scratch.data() + LWS_PRE, n, LWS_WRITE_BINARY) < static_cast<int>(n)) return -1;
        s->to_browser.drop(n);
        if (s->child_paused && s->child != nullptr && s->to_browser.size() <= OUT_CAP / 2) {
            s->child_paused = false;
            lws_rx_flow_control(s->child, 1);
        }
        // The rest, or (once talapply's descriptors close) the close.
        if (s->to_browser.size() > 0 || (s->child == nullptr && s->reaper == nullptr)) lws_callback_on_writable(wsi);
        return 0;
    }
    if (s->pid > 0 && s->child == nullptr && s->reaper == nullptr) {
        const std::string why = "status " + std::to_string(s->status);
        lws_close_reason(wsi, LWS_CLOSE_STATUS_NORMAL, reinterpret_cast<unsigned char*>(const_cast<char*>(why.data())),
                         why.size());
        return -1;
    }
    return 0;
}

int browser_receive(lws* wsi, Session* s, const void* in, std::size_t len) {
    const std::size_t whole = s->message + len + lws_remaining_packet_payload(wsi);
    if (whole > MAX_MESSAGE) {
        static const char why[] = "message too big";
        lws_close_reason(wsi, LWS_CLOSE_STATUS_MESSAGE_TOO_LARGE,
                         reinterpret_cast<unsigned char*>(const_cast<char*>(why)), sizeof why - 1);
        // talapply is hung up now, not when the browser answers the close.
        hang_up(s);
        return -1;
    }
    s->message += len;
    const bool whole_message = lws_is_final_fragment(wsi) && lws_remaining_packet_payload(wsi) == 0;
    if (whole_message) s->message = 0;
    if (s->awaiting_token) {
        // The token comes whole in the first message; anything else there
        // is not one.
        if (!take_over(s, in, whole_message ? len : 0)) return -1;
        return 0;
    }
    if (s->child == nullptr || s->hung_up) return 0;
    s->to_child.append(in, len);
    lws_callback_on_writable(s->child);
    if (s->to_child.size() >= IN_HIGH && !s->browser_paused) {
        s->browser_paused = true;
        lws_rx_flow_control(wsi, 0);
    }
    return 0;
}

bool accepts_gzip(lws* wsi) {
    const std::string a = header(wsi, WSI_TOKEN_HTTP_ACCEPT_ENCODING);
    return a.find("gzip") != std::string::npos;
}

int serve_http(lws* wsi, Conn* c, const char* path) {
    Server& srv = server_of(wsi);
    c->body = nullptr;
    const bool get = lws_hdr_total_length(wsi, WSI_TOKEN_GET_URI) > 0;
    const bool head = lws_hdr_total_length(wsi, WSI_TOKEN_HEAD_URI) > 0;
    if (!get && !head) return answer_and_go_on(wsi, HTTP_STATUS_METHOD_NOT_ALLOWED, "not allowed");
    // A GET carries no body; one that says it does is answered and its
    // connection closed, so the body is never read as a request.
    if (lws_hdr_total_length(wsi, WSI_TOKEN_HTTP_TRANSFER_ENCODING) > 0 ||
        std::atoll(header(wsi, WSI_TOKEN_HTTP_CONTENT_LENGTH).c_str()) != 0) {
        if (!answer(wsi, HTTP_STATUS_BAD_REQUEST, "a request with a body", true)) return -1;
        lws_set_timeout(wsi, PENDING_TIMEOUT_CLOSE_SEND, LWS_TO_KILL_ASYNC);
        return 0;
    }
    if (std::strcmp(path, "/apply") == 0) {
        // The page asks why its WebSocket was refused: the verdict as the
        // upgrade would get it, for the origin the page says it has.
        const Judged j = judge(wsi, url_arg(wsi, "origin="), "");
        return answer_and_go_on(wsi, static_cast<unsigned>(http_status(j.verdict)), verdict_text(j.verdict));
    }
    const Loaded* file = nullptr;
    for (const Loaded& f : srv.files) {
        if (f.entry == page_file(path)) file = &f;
    }
    if (file == nullptr) return answer_and_go_on(wsi, HTTP_STATUS_NOT_FOUND, "not found");
    const bool fresh = tag_matches(header(wsi, WSI_TOKEN_HTTP_IF_NONE_MATCH), file->tag);
    const bool gzip = !file->gzipped.empty() && accepts_gzip(wsi);
    const std::string& body = gzip ? file->gzipped : file->body;
    unsigned char buf[LWS_PRE + 2048];
    unsigned char *start = buf + LWS_PRE, *p = start, *end = buf + sizeof buf - 1;
    const auto add = [&](lws_token_indexes name, const std::string& value) {
        return lws_add_http_header_by_token(wsi, name, reinterpret_cast<const unsigned char*>(value.data()),
                                            static_cast<int>(value.size()), &p, end) != 0;
    };
    if (fresh) {
        if (lws_add_http_header_status(wsi, HTTP_STATUS_NOT_MODIFIED, &p, end) || add(WSI_TOKEN_HTTP_ETAG, file->tag) ||
            lws_finalize_write_http_header(wsi, start, &p, end))
            return -1;
        return lws_http_transaction_completed(wsi) ? -1 : 0;
    }
    if (lws_add_http_common_headers(wsi, HTTP_STATUS_OK, file->entry->type, body.size(), &p, end) ||
        add(WSI_TOKEN_HTTP_ETAG, file->tag) || (!file->gzipped.empty() && add(WSI_TOKEN_HTTP_VARY, "accept-encoding")) ||
        (gzip && add(WSI_TOKEN_HTTP_CONTENT_ENCODING, "gzip")) || lws_finalize_write_http_header(wsi, start, &p, end))
        return -1;
    if (head || body.empty()) return lws_http_transaction_completed(wsi) ? -1 : 0;
    c->body = &body;
    c->sent = 0;
    lws_callback_on_writable(wsi);
    return 0;
}

int http_writeable(lws* wsi, Conn* c) {
    if (c->body == nullptr) return 0;
    Server& srv = server_of(wsi);
    const std::string& body = *c->body;
    const std::size_t n = std::min(body.size() - c->sent, CHUNK);
    const bool last = c->sent + n == body.size();
    std::memcpy(srv.scratch.data() + LWS_PRE, body.data() + c->sent, n);
    if (lws_write(wsi, srv.scratch.data() + LWS_PRE, n, last ? LWS_WRITE_HTTP_FINAL : LWS_WRITE_HTTP) !=
        static_cast<int>(n))
        return -1;
    c->sent += n;
    if (!last) {
        lws_callback_on_writable(wsi);
        return 0;
    }
    c->body = nullptr;
    return lws_http_transaction_completed(wsi) ? -1 : 0;
}

// An upgrade: refused in words (and logged), or admitted as a session that
// counts against the caps from now on.
int confirm_upgrade(lws* wsi) {
    Server& srv = server_of(wsi);
    if (header(wsi, WSI_TOKEN_GET_URI) != "/apply") return answer(wsi, HTTP_STATUS_NOT_FOUND, "not found") ? 1 : -1;
    const Judged j = judge(wsi, header(wsi, WSI_TOKEN_ORIGIN), header(wsi, WSI_TOKEN_PROTOCOL));
    if (j.verdict != Verdict::OPEN) {
        log_refusal(j);
        return answer(wsi, static_cast<unsigned>(http_status(j.verdict)), verdict_text(j.verdict)) ? 1 : -1;
    }
    auto s = std::make_unique<Session>();
    s->server = &srv;
    s->ws = wsi;
    s->address = j.address;
    s->origin = j.origin;
    s->line_mode = url_arg(wsi, "mode=") == "line";
    s->awaiting_token = url_arg(wsi, "resume=") == "1" && srv.o->resume_s > 0;
    s->started = std::time(nullptr);
    s->began = std::chrono::steady_clock::now();
    lws_set_opaque_user_data(wsi, s.get());
    srv.sessions.push_back(std::move(s));
    forget_waiting(srv, wsi);
    return 0;
}

// The page and the WebSocket.
int callback_main(lws* wsi, lws_callback_reasons reason, void* user, void* in, std::size_t len) {
    Server& srv = server_of(wsi);
    Conn* c = static_cast<Conn*>(user);
    Session* s = session_of(wsi);
    switch (reason) {
    case LWS_CALLBACK_WSI_CREATE:
        admit_connection(srv, wsi);
        return 0;
    case LWS_CALLBACK_HTTP:
        return serve_http(wsi, c, static_cast<const char*>(in));
    case LWS_CALLBACK_HTTP_WRITEABLE:
        return http_writeable(wsi, c);
    case LWS_CALLBACK_HTTP_CONFIRM_UPGRADE:
        return confirm_upgrade(wsi);
    case LWS_CALLBACK_ESTABLISHED:
        if (s == nullptr) return -1;
        if (s->awaiting_token) {
            lws_sul_schedule(srv.context, 0, &s->token_timer, token_late, microseconds(TOKEN_WAIT_S));
            return 0;
        }
        return start_fresh(s) ? 0 : -1;
    case LWS_CALLBACK_RECEIVE:
        return s != nullptr ? browser_receive(wsi, s, in, len) : -1;
    case LWS_CALLBACK_SERVER_WRITEABLE:
        return s != nullptr ? browser_writeable(wsi, s) : -1;
    case LWS_CALLBACK_WS_PEER_INITIATED_CLOSE:
        // A page going away (1001) or a link lost may come back; a close
        // of the client's own will (1000) ends the form.
        if (s != nullptr && len >= 2 && (static_cast<const unsigned char*>(in)[0] << 8 |
                                         static_cast<const unsigned char*>(in)[1]) == LWS_CLOSE_STATUS_NORMAL)
            hang_up(s);
        return 0;
    case LWS_CALLBACK_CLOSED:
        detach(wsi);
        return 0;
    case LWS_CALLBACK_WSI_DESTROY:
        forget_waiting(srv, wsi);
        detach(wsi);
        return 0;
    default:
        return 0;
    }
}

// talapply's socket and its pidfd.
int callback_child(lws* wsi, lws_callback_reasons reason, void*, void*, std::size_t) {
    Session* s = session_of(wsi);
    if (s == nullptr) return 0;
    switch (reason) {
    case LWS_CALLBACK_RAW_RX_FILE: {
        if (wsi == s->reaper) {
            int st = 0;
            if (waitpid(s->pid, &st, WNOHANG) != s->pid) return 0;
            s->status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return -1;
        }
        if (s->ws == nullptr) {
            // No one to show it to: read and forget, until the end.
            unsigned char sink[4096];
            const ssize_t n = read(s->sock, sink, sizeof sink);
            if (n > 0) keep_lines(s, sink, static_cast<std::size_t>(n));
            return n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR)) ? 0 : -1;
        }
        const std::size_t room = OUT_CAP - std::min(OUT_CAP, s->to_browser.size());
        if (room == 0) {
            s->child_paused = true;
            lws_rx_flow_control(wsi, 0);
            return 0;
        }
        unsigned char buf[CHUNK];
        const ssize_t n = read(s->sock, buf, std::min(room, sizeof buf));
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
        if (n <= 0) return -1;
        s->to_browser.append(buf, static_cast<std::size_t>(n));
        keep_lines(s, buf, static_cast<std::size_t>(n));
        if (s->to_browser.size() >= OUT_CAP) {
            s->child_paused = true;
            lws_rx_flow_control(wsi, 0);
        }
        lws_callback_on_writable(s->ws);
        return 0;
    }
    case LWS_CALLBACK_RAW_WRITEABLE_FILE:
        if (wsi != s->child) return 0;
        deliver_keys(s);
        if (s->browser_paused && s->ws != nullptr && s->to_child.size() < IN_HIGH / 2) {
            s->browser_paused = false;
            lws_rx_flow_control(s->ws, 1);
        }
        return 0;
    case LWS_CALLBACK_RAW_CLOSE_FILE:
        lws_set_opaque_user_data(wsi, nullptr);
        if (wsi == s->child) s->child = nullptr;
        if (wsi == s->reaper) s->reaper = nullptr;
        if (s->ws != nullptr) lws_callback_on_writable(s->ws);
        finish_if_done(s);
        return 0;
    default:
        return 0;
    }
}

// The listening vhost's protocols: the form's alone.  Rules: the first is
// the one every HTTP connection and every WebSocket is bound to.
const lws_protocols WEB_PROTOCOLS[] = {
    {"talweb", callback_main, sizeof(Conn), 4096, 0, nullptr, LWS_PRE + CHUNK},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},  // the end of the list
};

// The inside vhost's: talapply's descriptors.
const lws_protocols INSIDE_PROTOCOLS[] = {
    {"talweb-child", callback_child, 0, 0, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},  // the end of the list
};

// `body` gzipped, or "" when that does not save a tenth.
std::string gzipped(const std::string& body) {
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return "";
    std::string out(deflateBound(&z, body.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    z.avail_in = static_cast<uInt>(body.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const bool done = deflate(&z, Z_FINISH) == Z_STREAM_END;
    out.resize(z.total_out);
    deflateEnd(&z);
    return done && out.size() < body.size() - body.size() / 10 ? out : "";
}

Failure load_page(const std::string& dir, const std::string& group, std::vector<Loaded>& files) {
    for (const PageFile* f = page_files_begin(); f != page_files_end(); ++f) {
        const std::string path = dir + "/" + f->file;
        const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return Failure("talweb: " + path, std::strerror(errno));
        struct stat st {};
        std::string body;
        bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        if (ok) {
            body.resize(static_cast<std::size_t>(st.st_size));
            std::size_t got = 0;
            while (ok && got < body.size()) {
                const ssize_t n = read(fd, body.data() + got, body.size() - got);
                ok = n > 0;
                if (ok) got += static_cast<std::size_t>(n);
            }
        }
        close(fd);
        if (!ok) return Failure("talweb: " + path, "not a regular file that can be read");
        if (std::string_view(f->file) == "index.html") body = page_of_group(std::move(body), group);
        std::string tag = entity_tag(body);
        std::string small = gzipped(body);
        files.push_back({f, std::move(body), std::move(small), std::move(tag)});
    }
    return {};
}

// Raises the soft descriptor limit as far as FD_WANTED allows; what it is.
rlim_t descriptor_limit() {
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return 1024;
    const rlim_t want = rl.rlim_max == RLIM_INFINITY ? FD_WANTED : std::min(rl.rlim_max, FD_WANTED);
    if (rl.rlim_cur < want) {
        rlimit raised = rl;
        raised.rlim_cur = want;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) rl = raised;
    }
    return rl.rlim_cur == RLIM_INFINITY ? FD_WANTED : rl.rlim_cur;
}

void wake(lws_sorted_usec_list_t*) {}

// Hangs up every session, then waits for their talapply (killed when
// late) while the loop closes what is left.
void shut_down(Server& srv) {
    srv.stopping = true;
    lws_sul_cancel(&srv.sweep);
    for (const auto& s : srv.sessions) {
        hang_up(s.get());
        if (s->ws != nullptr) lws_set_timeout(s->ws, PENDING_TIMEOUT_CLOSE_SEND, LWS_TO_KILL_ASYNC);
    }
    lws_sorted_usec_list_t tick{};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(KILL_AFTER_S);
    while (!srv.sessions.empty() && std::chrono::steady_clock::now() < deadline) {
        lws_sul_schedule(srv.context, 0, &tick, wake, 50 * LWS_US_PER_MS);  // the loop wakes to look at the time
        if (lws_service(srv.context, 0) < 0) break;
    }
    lws_sul_cancel(&tick);
    for (const auto& s : srv.sessions) {
        if (s->reaper != nullptr && s->pid > 0) {
            kill(s->pid, SIGKILL);
            waitpid(s->pid, nullptr, 0);
            s->pid = -1;
        }
    }
    signal_context = nullptr;
    lws_context_destroy(srv.context);
    srv.context = nullptr;
    srv.sessions.clear();
}

// The context and its two vhosts, listening as `o` says.
Failure create(Server& srv, const std::vector<lws_protocol_vhost_options>& headers, const lws_retry_bo_t& idle) {
    const Options& o = *srv.o;
    const rlim_t fds = descriptor_limit();
    const long budget = static_cast<long>(fds) - FD_RESERVE;
    const long waiting = budget - static_cast<long>(FDS_PER_SESSION) * o.max_sessions - 4;
    if (waiting < MIN_WAITING)
        return Failure("talweb", "a descriptor limit of " + std::to_string(fds) + " is too low for --max-sessions " +
                                     std::to_string(o.max_sessions) + " (raise it, e.g. LimitNOFILE=)");
    srv.waiting_cap = static_cast<std::size_t>(waiting);

    lws_context_creation_info ctx{};
    // Text frames must be UTF-8 (1007 otherwise).
    ctx.options = LWS_SERVER_OPTION_EXPLICIT_VHOSTS | LWS_SERVER_OPTION_VALIDATE_UTF8;
    if (!o.tls_cert.empty()) ctx.options |= LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT;
    ctx.user = &srv;
    ctx.gid = -1;
    ctx.uid = -1;
    ctx.fd_limit_per_thread = static_cast<unsigned>(budget);
    ctx.timeout_secs = REQUEST_S;
    ctx.max_http_header_data = 4096;
    srv.context = lws_create_context(&ctx);
    if (srv.context == nullptr) return Failure("talweb", "cannot start libwebsockets");

    lws_context_creation_info vh{};
    vh.vhost_name = "talweb";
    vh.port = o.listen_port;
    vh.iface = o.listen_host.c_str();
    vh.protocols = WEB_PROTOCOLS;
    vh.headers = headers.data();
    vh.retry_and_idle_policy = &idle;
    vh.keepalive_timeout = REQUEST_S;
    // Bound to an IPv4 address, libwebsockets still listens on every IPv6
    // address unless told not to.
    if (!o.listen_ipv6) vh.options |= LWS_SERVER_OPTION_DISABLE_IPV6;
    if (!o.tls_cert.empty()) {
        vh.options |= LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT;  // (per vhost too, or it is plain)
        vh.ssl_cert_filepath = o.tls_cert.c_str();
        vh.ssl_private_key_filepath = o.tls_key.c_str();
    }
    lws_context_creation_info in{};
    in.vhost_name = "talapply";
    in.port = CONTEXT_PORT_NO_LISTEN;
    in.protocols = INSIDE_PROTOCOLS;
    if (lws_create_vhost(srv.context, &vh) == nullptr || (srv.inside = lws_create_vhost(srv.context, &in)) == nullptr) {
        lws_context_destroy(srv.context);
        srv.context = nullptr;
        return Failure("talweb", "cannot listen on " + o.listen_host + ":" + std::to_string(o.listen_port));
    }
    return {};
}

}  // namespace

Failure serve(const Options& o, const std::string& talapply, const std::string& web_dir, const std::string& group) {
    Server srv;
    srv.o = &o;
    srv.talapply = talapply;
    if (const char* h = std::getenv("HOME")) srv.home = h;
    if (Failure f = load_page(web_dir, group, srv.files)) return f;

    lws_set_log_level(LLL_ERR, nullptr);

    // The headers of every answer, as libwebsockets' list.
    std::vector<lws_protocol_vhost_options> headers;
    for (const Header* h = security_headers_begin(); h != security_headers_end(); ++h)
        headers.push_back({nullptr, nullptr, h->name, h->value});
    for (std::size_t i = 0; i + 1 < headers.size(); ++i) headers[i].next = &headers[i + 1];

    lws_retry_bo_t idle{};
    idle.secs_since_valid_ping = static_cast<uint16_t>(o.ping_s / 2);
    idle.secs_since_valid_hangup = static_cast<uint16_t>(o.ping_s);

    // Signals: SIGTERM and SIGINT stop the loop; a browser gone away must
    // not kill us through a write.
    signal(SIGPIPE, SIG_IGN);
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    if (Failure f = create(srv, headers, idle)) {
        signal(SIGTERM, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        return f;
    }
    signal_context = srv.context;
    std::fprintf(stderr, "talweb: listening on %s%s%s:%d\n", o.listen_ipv6 ? "[" : "", o.listen_host.c_str(),
                 o.listen_ipv6 ? "]" : "", o.listen_port);
    lws_sul_schedule(srv.context, 0, &srv.sweep, sweep_waiting, LWS_US_PER_SEC);

    while (stop_signal == 0 && lws_service(srv.context, 0) >= 0) {
    }
    shut_down(srv);
    return {};
}

}  // namespace web
