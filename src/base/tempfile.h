// SPDX-License-Identifier: MIT
// Files made whole under a temporary name in their directory, then renamed
// into place: a reader of the directory sees the old file or the new one,
// never a part, and after a crash the name holds one of them.
//
// Rules: a temporary name is its prefix and TEMP_RANDOM unpredictable
// characters, so no other program can guess it in advance; it is created with
// O_EXCL and O_NOFOLLOW, so no existing file or symbolic link is ever opened;
// the data is synced before the rename, and the directory after the renames
// (once for a file, or once for all the files of a batch).  Each step
// returns 0 or the error number, which the caller words.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <string_view>

inline constexpr int TEMP_RANDOM = 12;

// fsync(2)'s shape, so that tests can make a sync fail.
using SyncFn = std::function<int(int fd)>;

// Creates an empty file of its own in `dirfd` under a fresh temporary name
// starting with `prefix`, opened with `flags` (the access mode, O_APPEND ...)
// and O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, with `mode` less the umask.
// On success `temp` and `fd` hold the name and the descriptor; on failure
// `temp` is empty.
int create_temp(int dirfd, std::string_view prefix, int flags, mode_t mode, std::string& temp, int& fd);

// Flushes the file's data to the disk, going on after an interruption.
int sync_file(int fd, const SyncFn& sync = ::fsync);

// Flushes the directory's entries, so that a renamed file is on disk under
// its new name too.  Where the directory cannot be opened for it (no read
// permission) or its file system cannot sync one (EINVAL), nothing more can
// be done and that is no failure.
int sync_directory(int dirfd, const SyncFn& sync = ::fsync);

// Syncs and closes temporary file `fd` and renames `temp` over `name`; the
// directory is the caller's to sync.  A failure removes the temporary file;
// the descriptor is closed whatever happens.
int commit_temp(int dirfd, int fd, const std::string& temp, const std::string& name);
