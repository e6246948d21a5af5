// SPDX-License-Identifier: MIT
// The server.  One thread, libwebsockets' own poll loop.  Each WebSocket
// session has three descriptors in the loop: the WebSocket, our end of the
// socket pair whose other end is talapply's standard input and output, and
// a pidfd that becomes readable when talapply ends.  A session ends when all
// three are closed; then its log line is written.
//
// Flow control: talapply's output waits in a buffer of OUT_CAP bytes; when
// it is full, talapply's socket is no longer read (so talapply blocks on
// its writes) until the browser has taken half.  Keys wait in a buffer
// that stops the WebSocket being read above IN_HIGH.  Neither grows beyond
// its bound plus one read.
#include "web/server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include <map>
#include <string>
#include <vector>

namespace web {
namespace {

constexpr std::size_t OUT_CAP = 16 * 1024;  // talapply's output held per session
constexpr std::size_t IN_HIGH = 8 * 1024;   // keys held before the browser is no longer read
constexpr std::size_t CHUNK = 16 * 1024;    // the most sent in one frame or HTTP write
constexpr int KILL_AFTER_S = 2;             // after a hang-up, talapply is killed if still there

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

struct Session {
    Server* server = nullptr;
    lws* ws = nullptr;     // the browser's WebSocket, until it closes
    lws* child = nullptr;  // our end of talapply's socket pair, until its end
    lws* reaper = nullptr; // talapply's pidfd, until talapply is reaped
    pid_t pid = -1;
    int sock = -1;
    int status = -1;       // talapply's exit status, as a shell gives it
    std::string address, origin;
    std::time_t started = 0;
    std::chrono::steady_clock::time_point began;
    Bytes to_browser, to_child;
    bool child_paused = false, browser_paused = false;
    std::size_t message = 0;  // bytes of the WebSocket message being received
    lws_sorted_usec_list_t kill_timer{};
};

// What a WebSocket upgrade was judged with, kept from its confirmation to
// its start.
struct Admitted {
    std::string address, origin;
    bool line_mode = false;
};

struct Loaded {
    const PageFile* entry;
    std::string body;
};

struct Server {
    const Options* o = nullptr;
    std::string talapply;
    std::string home;
    std::vector<Loaded> files;
    std::vector<Session*> sessions;
    std::map<lws*, Admitted> admitted;
    lws_context* context = nullptr;
    bool stopping = false;  // the loop is closing every session
    std::vector<unsigned char> scratch = std::vector<unsigned char>(LWS_PRE + CHUNK);
};

// Per HTTP connection: the file being sent.
struct Conn {
    const Loaded* file;
    std::size_t sent;
    Session* session;
};

volatile sig_atomic_t stop_signal = 0;
lws_context* signal_context = nullptr;

void on_stop(int sig) {
    stop_signal = sig;
    if (signal_context != nullptr) lws_cancel_service(signal_context);
}

Server& server_of(lws* wsi) { return *static_cast<Server*>(lws_context_user(lws_get_context(wsi))); }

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

// The verdict on a WebSocket upgrade or on the page's question about one.
Verdict judge(lws* wsi, const std::string& origin, Admitted& a) {
    Server& s = server_of(wsi);
    char peer[64] = "";
    lws_get_peer_simple(wsi, peer, sizeof peer);
    a.address = client_address(peer, header(wsi, WSI_TOKEN_X_FORWARDED_FOR), s.o->trusted_proxies);
    a.origin = origin;
    const bool ok = origin_allowed(origin, s.o->origins, s.o->tls_cert.empty() ? "http" : "https",
                                   header(wsi, WSI_TOKEN_HOST));
    House house;
    house.open = static_cast<int>(s.sessions.size());
    for (const Session* other : s.sessions) house.from_address += other->address == a.address;
    return admit(ok, house, *s.o);
}

void log_refusal(const Admitted& a, Verdict v) {
    std::fputs(session_line(std::time(nullptr), a.address, a.origin, v, -1, 0).c_str(), stderr);
}

// Ends a session whose three descriptors are closed.
void finish_if_done(Session* s) {
    if (s->ws != nullptr || s->child != nullptr || s->reaper != nullptr) return;
    Server& srv = *s->server;
    std::fputs(session_line(s->started, s->address, s->origin, Verdict::OPEN, s->status, seconds_since(s->began)).c_str(),
               stderr);
    lws_sul_cancel(&s->kill_timer);
    std::erase(srv.sessions, s);
    delete s;
}

void kill_late_child(lws_sorted_usec_list_t* sul) {
    Session* s = lws_container_of(sul, Session, kill_timer);
    if (s->reaper != nullptr && s->pid > 0) kill(s->pid, SIGKILL);
}

// The browser is gone: talapply sees the hang-up (end of input, and a
// broken pipe on its next write); it is killed if it has not gone soon.
void hang_up(Session* s) {
    if (s->child != nullptr) shutdown(s->sock, SHUT_RDWR);
    s->to_browser.clear();
    s->to_child.clear();
    if (s->reaper != nullptr && !s->server->stopping)
        lws_sul_schedule(s->server->context, 0, &s->kill_timer, kill_late_child, KILL_AFTER_S * LWS_US_PER_SEC);
}

// Starts talapply on a socket pair, its pidfd and our end in the loop.
bool start_child(lws* ws, const Admitted& a, Session* s) {
    Server& srv = server_of(ws);
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
    const std::vector<std::string> args = child_argv(srv.talapply, *srv.o, a.line_mode);
    const std::vector<std::string> env = child_env(a.address, srv.home);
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
    d.vh = lws_get_vhost(ws);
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
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return false;
    }
    return true;
}

// Sends what talapply wrote, or, once talapply is gone and all of it sent,
// closes the WebSocket with its status.
int browser_writeable(lws* wsi, Session* s) {
    Server& srv = *s->server;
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
    if (s->child == nullptr && s->reaper == nullptr) {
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
    if (lws_is_final_fragment(wsi) && lws_remaining_packet_payload(wsi) == 0) s->message = 0;
    if (s->child == nullptr) return 0;
    s->to_child.append(in, len);
    lws_callback_on_writable(s->child);
    if (s->to_child.size() >= IN_HIGH && !s->browser_paused) {
        s->browser_paused = true;
        lws_rx_flow_control(wsi, 0);
    }
    return 0;
}

int serve_http(lws* wsi, Conn* c, const char* path) {
    Server& srv = server_of(wsi);
    const bool get = lws_hdr_total_length(wsi, WSI_TOKEN_GET_URI) > 0;
    const bool head = lws_hdr_total_length(wsi, WSI_TOKEN_HEAD_URI) > 0;
    if (!get && !head) {
        if (lws_return_http_status(wsi, HTTP_STATUS_METHOD_NOT_ALLOWED, nullptr)) return -1;
        return lws_http_transaction_completed(wsi);
    }
    if (std::strcmp(path, "/apply") == 0) {
        // The page asks why its WebSocket was refused: the verdict as the
        // upgrade would get it, for the origin the page says it has.
        Admitted a;
        const Verdict v = judge(wsi, url_arg(wsi, "origin="), a);
        if (lws_return_http_status(wsi, static_cast<unsigned>(http_status(v)), verdict_text(v))) return -1;
        return lws_http_transaction_completed(wsi);
    }
    c->file = nullptr;
    for (const Loaded& f : srv.files) {
        if (f.entry == page_file(path)) c->file = &f;
    }
    if (c->file == nullptr) {
        if (lws_return_http_status(wsi, HTTP_STATUS_NOT_FOUND, nullptr)) return -1;
        return lws_http_transaction_completed(wsi);
    }
    unsigned char buf[LWS_PRE + 2048];
    unsigned char *start = buf + LWS_PRE, *p = start, *end = buf + sizeof buf - 1;
    if (lws_add_http_common_headers(wsi, HTTP_STATUS_OK, c->file->entry->type, c->file->body.size(), &p, end) ||
        lws_finalize_write_http_header(wsi, start, &p, end))
        return -1;
    c->sent = 0;
    if (head || c->file->body.empty()) return lws_http_transaction_completed(wsi);
    lws_callback_on_writable(wsi);
    return 0;
}

int http_writeable(lws* wsi, Conn* c) {
    if (c->file == nullptr) return 0;
    Server& srv = server_of(wsi);
    const std::string& body = c->file->body;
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
    c->file = nullptr;
    return lws_http_transaction_completed(wsi) ? -1 : 0;
}

// The page and the WebSocket.
int callback_main(lws* wsi, lws_callback_reasons reason, void* user, void* in, std::size_t len) {
    Server& srv = server_of(wsi);
    Conn* c = static_cast<Conn*>(user);
    switch (reason) {
    case LWS_CALLBACK_HTTP:
        return serve_http(wsi, c, static_cast<const char*>(in));
    case LWS_CALLBACK_HTTP_WRITEABLE:
        return http_writeable(wsi, c);
    case LWS_CALLBACK_HTTP_CONFIRM_UPGRADE: {
        Admitted a;
        if (header(wsi, WSI_TOKEN_GET_URI) != "/apply") {
            if (lws_return_http_status(wsi, HTTP_STATUS_NOT_FOUND, nullptr)) return -1;
            return 1;
        }
        const Verdict v = judge(wsi, header(wsi, WSI_TOKEN_ORIGIN), a);
        if (v != Verdict::OPEN) {
            log_refusal(a, v);
            if (lws_return_http_status(wsi, static_cast<unsigned>(http_status(v)), verdict_text(v))) return -1;
            return 1;
        }
        a.line_mode = url_arg(wsi, "mode=") == "line";
        srv.admitted[wsi] = a;
        return 0;
    }
    case LWS_CALLBACK_ESTABLISHED: {
        c->file = nullptr;
        c->session = nullptr;
        const auto it = srv.admitted.find(wsi);
        if (it == srv.admitted.end()) return -1;
        const Admitted a = it->second;
        srv.admitted.erase(it);
        auto* s = new Session;
        s->server = &srv;
        s->ws = wsi;
        s->address = a.address;
        s->origin = a.origin;
        s->started = std::time(nullptr);
        s->began = std::chrono::steady_clock::now();
        if (!start_child(wsi, a, s)) {
            delete s;
            return -1;
        }
        srv.sessions.push_back(s);
        c->session = s;
        return 0;
    }
    case LWS_CALLBACK_RECEIVE:
        return c->session != nullptr ? browser_receive(wsi, c->session, in, len) : -1;
    case LWS_CALLBACK_SERVER_WRITEABLE:
        return c->session != nullptr ? browser_writeable(wsi, c->session) : -1;
    case LWS_CALLBACK_CLOSED:
        if (Session* s = c->session) {
            c->session = nullptr;
            s->ws = nullptr;
            hang_up(s);
            finish_if_done(s);
        }
        return 0;
    case LWS_CALLBACK_WSI_DESTROY:
        srv.admitted.erase(wsi);
        return 0;
    default:
        return 0;
    }
}

// talapply's socket and its pidfd.
int callback_child(lws* wsi, lws_callback_reasons reason, void*, void*, std::size_t) {
    auto* s = static_cast<Session*>(lws_get_opaque_user_data(wsi));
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
        if (s->to_browser.size() >= OUT_CAP) {
            s->child_paused = true;
            lws_rx_flow_control(wsi, 0);
        }
        lws_callback_on_writable(s->ws);
        return 0;
    }
    case LWS_CALLBACK_RAW_WRITEABLE_FILE: {
        if (wsi != s->child || s->to_child.size() == 0) return 0;
        const ssize_t n = write(s->sock, s->to_child.front(), s->to_child.size());
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            lws_callback_on_writable(wsi);
            return 0;
        }
        if (n < 0) {
            s->to_child.clear();
            return 0;  // the read side sees the end
        }
        s->to_child.drop(static_cast<std::size_t>(n));
        if (s->to_child.size() > 0) lws_callback_on_writable(wsi);
        if (s->browser_paused && s->ws != nullptr && s->to_child.size() < IN_HIGH / 2) {
            s->browser_paused = false;
            lws_rx_flow_control(s->ws, 1);
        }
        return 0;
    }
    case LWS_CALLBACK_RAW_CLOSE_FILE:
        if (wsi == s->child) s->child = nullptr;
        if (wsi == s->reaper) s->reaper = nullptr;
        if (s->ws != nullptr) lws_callback_on_writable(s->ws);
        finish_if_done(s);
        return 0;
    default:
        return 0;
    }
}

const lws_protocols PROTOCOLS[] = {
    {"talweb", callback_main, sizeof(Conn), 4096, 0, nullptr, LWS_PRE + CHUNK},
    {"talweb-child", callback_child, 0, 0, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},  // the end of the list
};

Failure load_page(const std::string& dir, std::vector<Loaded>& files) {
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
        files.push_back({f, std::move(body)});
    }
    return {};
}

}  // namespace

Failure serve(const Options& o, const std::string& talapply, const std::string& web_dir) {
    Server srv;
    srv.o = &o;
    srv.talapply = talapply;
    if (const char* h = std::getenv("HOME")) srv.home = h;
    if (Failure f = load_page(web_dir, srv.files)) return f;

    lws_set_log_level(LLL_ERR, nullptr);

    // The headers of every answer, as libwebsockets' list.
    std::vector<lws_protocol_vhost_options> headers;
    for (const Header* h = security_headers_begin(); h != security_headers_end(); ++h)
        headers.push_back({nullptr, nullptr, h->name, h->value});
    for (std::size_t i = 0; i + 1 < headers.size(); ++i) headers[i].next = &headers[i + 1];

    lws_retry_bo_t idle{};
    idle.secs_since_valid_ping = static_cast<uint16_t>(o.ping_s / 2);
    idle.secs_since_valid_hangup = static_cast<uint16_t>(o.ping_s);

    lws_context_creation_info info{};
    info.port = o.listen_port;
    info.iface = o.listen_host.c_str();
    info.protocols = PROTOCOLS;
    info.headers = headers.data();
    info.user = &srv;
    info.retry_and_idle_policy = &idle;
    info.gid = -1;
    info.uid = -1;
    // Bound to an IPv4 address, libwebsockets still listens on every IPv6
    // address unless told not to.
    if (!o.listen_ipv6) info.options |= LWS_SERVER_OPTION_DISABLE_IPV6;
    if (!o.tls_cert.empty()) {
        info.options |= LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT;
        info.ssl_cert_filepath = o.tls_cert.c_str();
        info.ssl_private_key_filepath = o.tls_key.c_str();
    }
    info.timeout_secs = 10;
    info.max_http_header_data = 4096;

    // Signals: SIGTERM and SIGINT stop the loop; a browser gone away must
    // not kill us through a write.
    signal(SIGPIPE, SIG_IGN);
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    srv.context = lws_create_context(&info);
    if (srv.context == nullptr) {
        signal(SIGTERM, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        return Failure("talweb", "cannot listen on " + o.listen_host + ":" + std::to_string(o.listen_port));
    }
    signal_context = srv.context;
    std::fprintf(stderr, "talweb: listening on %s%s%s:%d\n", o.listen_ipv6 ? "[" : "", o.listen_host.c_str(),
                 o.listen_ipv6 ? "]" : "", o.listen_port);

    while (stop_signal == 0 && lws_service(srv.context, 0) >= 0) {
    }

    srv.stopping = true;
    // Hang up every session, then wait for their talapply (killed when
    // late) while the loop closes what is left.
    for (Session* s : std::vector<Session*>(srv.sessions)) {
        if (s->child != nullptr) shutdown(s->sock, SHUT_RDWR);
        if (s->ws != nullptr) lws_set_timeout(s->ws, PENDING_TIMEOUT_CLOSE_SEND, LWS_TO_KILL_ASYNC);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(KILL_AFTER_S);
    while (!srv.sessions.empty() && std::chrono::steady_clock::now() < deadline) {
        if (lws_service(srv.context, 0) < 0) break;
    }
    for (Session* s : srv.sessions) {
        if (s->reaper != nullptr && s->pid > 0) {
            kill(s->pid, SIGKILL);
            waitpid(s->pid, nullptr, 0);
            s->pid = -1;
        }
    }
    signal_context = nullptr;
    lws_context_destroy(srv.context);
    for (Session* s : srv.sessions) delete s;
    return {};
}

}  // namespace web
