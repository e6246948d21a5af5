// SPDX-License-Identifier: MIT
#include "app/log.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/io.h"
#include "console/cp437.h"
#include "base/utc_date.h"

extern char** environ;

namespace {

constexpr mode_t LOG_MODE = 0600;
constexpr char IDENT[] = "talapply";

bool bare(std::string_view value) {
    if (value.empty()) return false;
    for (const char c : value) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        std::strchr("._/:@+-,=", c) != nullptr;
        if (!ok) return false;
    }
    return true;
}

std::string quoted(std::string_view value) {
    if (bare(value)) return std::string(value);
    const std::string text(value);
    std::string out = "\"";
    for (std::size_t pos = 0; pos < text.size();) {
        const char c = text[pos];
        const auto b = static_cast<unsigned char>(c);
        std::size_t next = pos;
        char32_t cp = 0;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
            ++pos;
        } else if (b < 0x20 || b == 0x7F || !next_utf8(text, &next, &cp) || (cp >= 0x80 && cp < 0xA0)) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
            ++pos;
        } else {
            out.append(text, pos, next - pos);
            pos = next;
        }
    }
    return out + "\"";
}

void write_whole(int fd, const std::string& text) { write_all(fd, text); }

}  // namespace

Log::~Log() {
    if (to == LogTo::FILE && fd >= 0) close(fd);
    if (to == LogTo::SYSLOG) closelog();
}

Failure open_log(LogTo to, const std::string& file, Log& log) {
    log.to = to;
    switch (to) {
    case LogTo::NONE: break;
    case LogTo::STDERR: log.fd = 2; break;
    case LogTo::SYSLOG: openlog(IDENT, LOG_PID | LOG_NDELAY, LOG_DAEMON); break;
    case LogTo::FILE:
        log.fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, LOG_MODE);
        if (log.fd < 0) {
            log.to = LogTo::NONE;
            return Failure("talapply: " + file, std::strerror(errno), USAGE_STATUS);
        }
        break;
    }
    return {};
}

void log_to_fd(Log& log, int fd) {
    log.to = LogTo::STDERR;
    log.fd = fd;
}

std::string log_text(std::string_view what, const LogFields& fields) {
    std::string out(what);
    for (const auto& [key, value] : fields) out += " " + key + "=" + quoted(value);
    return out;
}

void log_line(const Log& log, const std::string& text) {
    if (log.to == LogTo::NONE) return;
    if (log.to == LogTo::SYSLOG) {
        syslog(LOG_INFO, "%s", text.c_str());
        return;
    }
    write_whole(log.fd, utc_time(std::time(nullptr)) + " " + IDENT + "[" + std::to_string(getpid()) + "]: " + text +
                            "\n");
}

std::string utc_time(long long t) { return utc_date(t, ISO_UTC).value_or("?"); }

void set_process_title(int argc, char** argv, const std::string& title) {
    // The room: argv's strings, and the environment's right behind them,
    // which is first copied away so that getenv() still finds it.
    static char* room = nullptr;
    static std::size_t room_size = 0;
    if (room == nullptr) {
        if (argc < 1 || argv[0] == nullptr) return;
        char* end = argv[0] + std::strlen(argv[0]) + 1;
        for (int i = 1; i < argc && argv[i] == end; ++i) end = argv[i] + std::strlen(argv[i]) + 1;
        std::size_t count = 0;
        while (environ[count] != nullptr) ++count;
        if (count > 0 && environ[0] == end) {
            char** copy = new char*[count + 1];
            for (std::size_t i = 0; i < count; ++i) {
                if (environ[i] == end) end = environ[i] + std::strlen(environ[i]) + 1;
                copy[i] = strdup(environ[i]);
            }
            copy[count] = nullptr;
            environ = copy;
        }
        room = argv[0];
        room_size = static_cast<std::size_t>(end - argv[0]);
    }
    const std::size_t n = std::min(title.size(), room_size - 1);
    std::memcpy(room, title.data(), n);
    std::memset(room + n, 0, room_size - n);
}
