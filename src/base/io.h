// SPDX-License-Identifier: MIT
// Blocking reads and writes on a descriptor, going on after short and
// interrupted calls, and the link's write that gives up on a peer that stops
// taking bytes.  Each returns 0 or the errno of the call that failed.  And
// the monotonic clock.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

// The monotonic clock, in nanoseconds and in milliseconds.
std::int64_t now_ns();
std::int64_t now_ms();

// A stand-in for write(2), for tests that make writes fail.
using WriteCall = std::function<ssize_t(int fd, const void* data, std::size_t size)>;

// Writes all of `bytes`.  A write that takes nothing is ENOSPC.
int write_all(int fd, std::string_view bytes);
int write_all(int fd, const void* data, std::size_t size, const WriteCall& call);

// Writes all of `bytes` on a non-blocking descriptor, waiting while it
// takes them; ETIMEDOUT when it takes nothing for `stall_ms`, EPIPE when
// poll finds it hung up.
int write_link(int fd, std::string_view bytes, std::int64_t stall_ms);

// Reads (from `offset`) until `size` bytes or the end of the file; `got`
// says how many came.
int read_full(int fd, char* buf, std::size_t size, std::size_t& got);
int pread_full(int fd, char* buf, std::size_t size, off_t offset, std::size_t& got);

// Whether a read or write that failed with `e` found the link gone.
bool hang_up_error(int e);

// One read of what there is, retried when interrupted: the count, 0 at the
// end, or -1 with errno set.
ssize_t read_some(int fd, void* buf, std::size_t size);
