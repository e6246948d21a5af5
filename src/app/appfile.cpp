#include "app/appfile.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "console/cp437.h"
#include "console/tempfile.h"

namespace {

constexpr char NAME_EXTENSION[] = ".APP";
constexpr mode_t FILE_MODE = 0600;

// The prefixes of the error lines.
constexpr char ERROR_PREFIX[] = "Error:";
constexpr char MODE_ERROR_PREFIX[] = "Unable to change file mode";

// Characters that would act as a separator of directories or of a drive, and
// the character that stands in their place in the name.
constexpr char SEPARATORS[] = "/\\:";
constexpr char SEPARATOR_STAND_IN = '_';

// The temporary name of a record before it is renamed into place: the prefix
// and the random characters of console/tempfile.h.  Never ends in ".APP".
constexpr char TEMP_PREFIX[] = ".talapply-";
// How often one name is looked at again when it changed while being looked at.
constexpr int LOOKS_PER_NAME = 8;

// Neither save follows a symbolic link, waits for the writer or reader of a
// FIFO or lets a device become the controlling terminal.  The temporary file
// is opened for appending, so the append lands at its end.
constexpr int TEMP_FLAGS = O_WRONLY | O_APPEND;
constexpr int LOOK_FLAGS = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The failure of a system call: the system's text for `err`.
Failure system_failure(const char* prefix, int err) { return Failure(prefix, std::strerror(err)); }

// A condition the save itself found: a sentence about the file.
Failure sentence(const std::string& path, const char* words) { return Failure(ERROR_PREFIX, path + words); }

// The name of copy `copy` (1: the name as formed; 2 and up: "-2" ... before
// the extension), code page 437.
std::string area_for(const AppFile& file, int copy) {
    std::string name(file.name, static_cast<std::size_t>(file.stem));
    if (copy > 1) name += "-" + std::to_string(copy);
    return name + NAME_EXTENSION;
}

std::string utf8(const std::string& cp437) {
    std::string path;
    for (const char c : cp437) append_glyph(path, static_cast<std::uint8_t>(c));
    return path;
}

// Writes all `size` bytes, going on after a short or interrupted write.
// Returns 0 or the error.
int write_all(const SaveCalls& calls, int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = calls.write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return ENOSPC;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

// Writes like write_all with SIGXFSZ ignored, so that a write beyond the
// file-size limit fails with EFBIG and is reported, instead of the signal
// ending the program with the terminal still taken over.
int write_within_limit(const SaveCalls& calls, int fd, FormRecord record) {
    struct sigaction ignore {};
    struct sigaction before {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &before);
    const int err = write_all(calls, fd, record.data(), record.size());
    sigaction(SIGXFSZ, &before, nullptr);
    return err;
}

// Flushes the directory's entries (console/tempfile.h).
Failure sync_directory(const SaveCalls& calls, int dirfd) {
    if (const int err = ::sync_directory(dirfd, calls.fsync)) return system_failure(ERROR_PREFIX, err);
    return {};
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// True when `path` in `dirfd` is the very file open as `fd`.
bool names_file(int dirfd, const std::string& path, int fd) {
    struct stat at_name {};
    struct stat open_file {};
    return fstatat(dirfd, path.c_str(), &at_name, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &open_file) == 0 &&
           same_file(at_name, open_file);
}

// Creates an empty file of its own under a fresh temporary name, mode 0600.
Failure create_temp(int dirfd, std::string& temp, int& fd) {
    if (const int err = ::create_temp(dirfd, TEMP_PREFIX, TEMP_FLAGS, FILE_MODE, temp, fd)) {
        return system_failure(ERROR_PREFIX, err);
    }
    return {};
}

// Locks the temporary file before its name can be seen, writes the record,
// gives the mode and flushes it all to the disk.
Failure fill_temp(const SaveCalls& calls, int fd, FormRecord record) {
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) return system_failure(ERROR_PREFIX, errno);
    if (const int err = write_within_limit(calls, fd, record)) return system_failure(ERROR_PREFIX, err);
    if (calls.fchmod(fd, FILE_MODE) != 0) return system_failure(MODE_ERROR_PREFIX, errno);
    if (const int err = sync_file(fd, calls.fsync)) return system_failure(ERROR_PREFIX, err);
    return {};
}

// What a name is to the first save.
enum class Claim {
    FREE,   // no entry of that name
    OLD,    // a file from an earlier run, now locked by this save
    TAKEN,  // in use, or not to be replaced: try the next name
    AGAIN,  // changed while it was looked at: look again
};

// Looks at one name.  `first`: the name as formed, where what cannot be
// replaced is reported instead of passed over.  `old` receives the locked
// file from an earlier run (Claim::OLD).
Failure look_at(int dirfd, const std::string& path, bool first, SavePolicy policy, Claim& claim, int& old) {
    claim = Claim::TAKEN;
    struct stat st {};
    if (fstatat(dirfd, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            claim = Claim::FREE;
            return {};
        }
        return system_failure(ERROR_PREFIX, errno);
    }
    if (policy == SavePolicy::KEEP) return {};
    if (S_ISLNK(st.st_mode)) return first ? sentence(path, " is a symbolic link and is left alone") : Failure();
    if (!S_ISREG(st.st_mode)) return first ? sentence(path, " is not a regular file") : Failure();
    // A file the applicant could not write to is not replaced either.
    if (faccessat(dirfd, path.c_str(), W_OK, AT_EACCESS) != 0) {
        if (errno == ENOENT) claim = Claim::AGAIN;
        return first && errno != ENOENT ? system_failure(ERROR_PREFIX, errno) : Failure();
    }
    old = openat(dirfd, path.c_str(), LOOK_FLAGS);
    if (old < 0) {
        if (errno == ENOENT || errno == ELOOP) {
            claim = Claim::AGAIN;
            return {};
        }
        return first ? system_failure(ERROR_PREFIX, errno) : Failure();
    }
    struct stat opened {};
    if (fstat(old, &opened) != 0 || !same_file(st, opened)) {
        close(old);
        old = -1;
        claim = Claim::AGAIN;
        return {};
    }
    if (flock(old, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        close(old);
        old = -1;
        // Locked: another run holds it.
        if (err == EWOULDBLOCK || !first) return {};
        return system_failure(ERROR_PREFIX, err);
    }
    // Only a holder of the old file's lock renames over its name, so once the
    // lock is taken the name stays the old file's, if it still is now.
    if (!names_file(dirfd, path, old)) {
        close(old);
        old = -1;
        claim = Claim::AGAIN;
        return {};
    }
    claim = Claim::OLD;
    return {};
}

// Renames the filled temporary file to the first name that is free (or, with
// REPLACE, holds a file from an earlier run), and fills the name area with
// it.  `temp` is emptied once the temporary name is gone.
Failure place(AppFile& file, int dirfd, int fd, std::string& temp, SavePolicy policy, const SaveCalls& calls) {
    for (int copy = 1; copy <= MAX_COPY; ++copy) {
        const std::string area = area_for(file, copy);
        const std::string path = utf8(area);
        for (int look = 0; look < LOOKS_PER_NAME; ++look) {
            Claim claim = Claim::TAKEN;
            int old = -1;
            if (Failure failure = look_at(dirfd, path, copy == 1, policy, claim, old)) return failure;
            if (claim == Claim::TAKEN) break;
            if (claim == Claim::AGAIN) continue;
            // A free name is taken only if it is still free at the rename.
            const unsigned flags = claim == Claim::FREE ? RENAME_NOREPLACE : 0;
            int renamed = 0;
            do {
                renamed = calls.rename(dirfd, temp.c_str(), dirfd, path.c_str(), flags);
            } while (renamed != 0 && errno == EINTR);
            const int err = errno;
            if (old >= 0) close(old);
            if (renamed != 0 && claim == Claim::FREE && err == EEXIST) continue;
            if (renamed != 0) return system_failure(ERROR_PREFIX, err);
            temp.clear();
            std::memset(file.name, 0, sizeof file.name);
            std::memcpy(file.name, area.data(), area.size());
            if (!names_file(dirfd, path, fd)) return sentence(path, " was replaced while the form was open");
            return sync_directory(calls, dirfd);
        }
    }
    return Failure(ERROR_PREFIX, "every name from " + file_path(file) + " to " + utf8(area_for(file, MAX_COPY)) +
                                     " is in use");
}

int rename_entry(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    const int done = renameat2(from_dir, from, to_dir, to, flags);
    if (done == 0 || errno != EINVAL || (flags & RENAME_NOREPLACE) == 0) return done;
    // A file system without RENAME_NOREPLACE: a hard link never replaces an
    // entry either.
    if (linkat(from_dir, from, to_dir, to, 0) != 0) return -1;
    unlinkat(from_dir, from, 0);
    return 0;
}

}  // namespace

SaveCalls system_calls() {
    return SaveCalls{
        .write = ::write,
        .fsync = ::fsync,
        .fchmod = ::fchmod,
        .rename = rename_entry,
        .close = ::close,
    };
}

AppFile::~AppFile() {
    if (fd >= 0) close(fd);
}

void form_file_name(AppFile& file, const char* handle) {
    std::memset(file.name, 0, sizeof file.name);
    int n = 0;
    for (; n < HANDLE_IN_NAME && handle[n] != '\0'; ++n) {
        const char c = handle[n];
        file.name[n] = std::strchr(SEPARATORS, c) != nullptr ? SEPARATOR_STAND_IN : c;
    }
    file.stem = n;
    std::memcpy(file.name + n, NAME_EXTENSION, sizeof NAME_EXTENSION);
}

std::string file_path(const AppFile& file) { return utf8(std::string(file.name, strnlen(file.name, sizeof file.name))); }

Failure first_save(AppFile& file, int dirfd, FormRecord record, SavePolicy policy, const SaveCalls& calls) {
    std::string temp;
    int fd = -1;
    Failure failure = create_temp(dirfd, temp, fd);
    if (failure) return failure;
    failure = fill_temp(calls, fd, record);
    if (!failure) failure = place(file, dirfd, fd, temp, policy, calls);
    if (!temp.empty()) unlinkat(dirfd, temp.c_str(), 0);
    if (failure) {
        close(fd);
        return failure;
    }
    file.fd = fd;
    return {};
}

Failure append_record(AppFile& file, int dirfd, FormRecord record, const SaveCalls& calls) {
    const std::string path = file_path(file);
    const int fd = file.fd;
    file.fd = -1;
    struct stat st {};
    Failure failure;
    if (fd < 0) {
        failure = sentence(path, " was not saved by this run");
    } else if (fstatat(dirfd, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        failure = errno == ENOENT ? sentence(path, " was removed while the form was open")
                                  : system_failure(ERROR_PREFIX, errno);
    } else if (!names_file(dirfd, path, fd)) {
        failure = sentence(path, " was replaced while the form was open");
    } else if (fstat(fd, &st) != 0) {
        failure = system_failure(ERROR_PREFIX, errno);
    } else if (st.st_size != SCREEN_CELLS) {
        failure = sentence(path, " was changed while the form was open");
    } else {
        int err = write_within_limit(calls, fd, record);
        if (err == 0) err = sync_file(fd, calls.fsync);
        if (err != 0) {
            // The general form's record alone, as the first save left it.
            if (ftruncate(fd, SCREEN_CELLS) == 0) fsync(fd);
            failure = system_failure(ERROR_PREFIX, err);
        } else if (calls.fchmod(fd, FILE_MODE) != 0) {
            failure = system_failure(MODE_ERROR_PREFIX, errno);
        }
    }
    if (fd < 0) return failure;
    if (failure) {
        close(fd);
        return failure;
    }
    // Linux has closed the descriptor even when close reports EINTR, and the
    // data is on disk already.
    if (calls.close(fd) != 0 && errno != EINTR) return system_failure(ERROR_PREFIX, errno);
    return {};
}
