// SPDX-License-Identifier: MIT
#include "base/tempfile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

namespace {

// How many fresh names are tried when one exists already.
constexpr int TEMP_TRIES = 16;
constexpr char LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

}  // namespace

int create_temp(int dirfd, std::string_view prefix, int flags, mode_t mode, std::string& temp, int& fd) {
    int err = EEXIST;
    for (int attempt = 0; attempt < TEMP_TRIES && err == EEXIST; ++attempt) {
        unsigned char random[TEMP_RANDOM];
        if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
            err = errno;
            break;
        }
        temp = prefix;
        for (const unsigned char r : random) temp += LETTERS[r % (sizeof LETTERS - 1)];
        fd = openat(dirfd, temp.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) return 0;
        err = errno;
    }
    temp.clear();
    return err;
}

int sync_file(int fd, const SyncFn& sync) {
    while (sync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

int sync_directory(int dirfd, const SyncFn& sync) {
    const int fd = openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    const int err = sync_file(fd, sync);
    close(fd);
    return err == EINVAL ? 0 : err;
}

int commit_temp(int dirfd, int fd, const std::string& temp, const std::string& name) {
    int err = sync_file(fd);
    // Linux has closed the descriptor even when close reports EINTR.
    if (close(fd) != 0 && errno != EINTR && err == 0) err = errno;
    if (err == 0 && renameat(dirfd, temp.c_str(), dirfd, name.c_str()) != 0) err = errno;
    if (err != 0) {
        unlinkat(dirfd, temp.c_str(), 0);
        return err;
    }
    return 0;
}
