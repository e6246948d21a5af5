// SPDX-License-Identifier: MIT
#include "base/io.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

std::int64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::int64_t now_ms() { return now_ns() / 1000000; }

int write_all(int fd, const void* data, std::size_t size, const WriteCall& call) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = call ? call(fd, p, size) : write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return ENOSPC;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

int write_all(int fd, std::string_view bytes) { return write_all(fd, bytes.data(), bytes.size(), nullptr); }

int write_link(int fd, std::string_view bytes, std::int64_t stall_ms) {
    std::int64_t stall_from = -1;
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            stall_from = -1;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return errno;
        const std::int64_t now = now_ms();
        if (stall_from < 0) stall_from = now;
        const std::int64_t left = stall_from + stall_ms - now;
        if (left <= 0) return ETIMEDOUT;
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, static_cast<int>(left)) > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return EPIPE;
    }
    return 0;
}

int read_full(int fd, char* buf, std::size_t size, std::size_t& got) {
    got = 0;
    while (got < size) {
        const ssize_t n = read(fd, buf + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return 0;
}

int pread_full(int fd, char* buf, std::size_t size, off_t offset, std::size_t& got) {
    got = 0;
    while (got < size) {
        const ssize_t n = pread(fd, buf + got, size - got, offset + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return 0;
}

ssize_t read_some(int fd, void* buf, std::size_t size) {
    for (;;) {
        const ssize_t n = read(fd, buf, size);
        if (n >= 0 || errno != EINTR) return n;
    }
}

bool hang_up_error(int e) {
    return e == EIO || e == EPIPE || e == ECONNRESET || e == ENOTCONN || e == ETIMEDOUT || e == ESHUTDOWN ||
           e == ECONNABORTED;
}
