// SPDX-License-Identifier: MIT
#include "app/appfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "console/cp437.h"
#include "base/io.h"
#include "base/tempfile.h"
#include "base/utc_date.h"

namespace {

constexpr char NAME_EXTENSION[] = ".APP";
constexpr mode_t FILE_MODE = 0600;

// The prefixes of the error lines.
constexpr char ERROR_PREFIX[] = "Error:";
constexpr char MODE_ERROR_PREFIX[] = "Unable to change file mode";

// The character that stands in the name for one of the handle's that may
// not (see form_file_name), and the name of an empty handle.
constexpr char STAND_IN = '_';
constexpr char EMPTY_HANDLE_NAME[] = "noname";
// ASCII characters other than letters and digits that stand in the name as
// typed.  Every other one is special to a shell, a listing or the file
// system somewhere (blank, / \\ : $ ` ' " ; & | < > * ? [ ] ...).
constexpr char NAME_PUNCTUATION[] = "-_.";
// Code page 437's no-break space, which looks like a blank in a listing.
constexpr unsigned char NO_BREAK_SPACE = 0xFF;

// The temporary name of a record before it is renamed into place: the prefix
// and the random characters of base/tempfile.h.  Never ends in ".APP".
constexpr char TEMP_PREFIX[] = ".talapply-";
// Random characters in a name made when every numbered one is taken, and
// how many such names are tried.
constexpr int UNIQUE_RANDOM = 6;
constexpr int UNIQUE_TRIES = 16;
// How often one name is looked at again when it changed while being looked at.
constexpr int LOOKS_PER_NAME = 8;

// Neither save follows a symbolic link, waits for the writer or reader of a
// FIFO or lets a device become the controlling terminal.  The temporary file
// is opened for appending, so the append lands at its end.
constexpr int TEMP_FLAGS = O_WRONLY | O_APPEND;
constexpr int LOOK_FLAGS = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The failure of a system call on the file named `shown`: the system's text
// for `err`.
Failure system_failure(const std::string& shown, int err) {
    return Failure(std::string(ERROR_PREFIX) + ": " + shown, std::strerror(err));
}

// The failure to give the file named `shown` its mode.
Failure mode_failure(const std::string& shown, int err) {
    return Failure(std::string(MODE_ERROR_PREFIX) + " of " + shown, std::strerror(err));
}

// A condition the save itself found: a sentence about the file named `shown`.
Failure sentence(const std::string& shown, const char* words) { return Failure(ERROR_PREFIX, shown + words); }

// The name of copy `copy` (1: the name as formed; 2 and up: "-2" ... before
// the extension), code page 437.
std::string area_for(const AppFile& file, int copy) {
    std::string name(file.name, static_cast<std::size_t>(file.stem));
    if (copy > 1) name += "-" + std::to_string(copy);
    return name + NAME_EXTENSION;
}

// A name in the directory as messages give it.
std::string shown(const AppFile& file, const std::string& path) {
    return file.where.empty() ? path : file.where + "/" + path;
}

// A name no other run forms: the handle's part, the time (UTC) and random
// characters, code page 437.
Failure unique_area(const AppFile& file, std::string& area) {
    constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[UNIQUE_RANDOM];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        return system_failure(shown(file, file_path(file)), errno);
    }
    area.assign(file.name, static_cast<std::size_t>(file.stem));
    area += utc_date(std::time(nullptr), "-%Y%m%d-%H%M%S-").value_or("-");
    for (const unsigned char r : random) area += LETTERS[r % (sizeof LETTERS - 1)];
    area += NAME_EXTENSION;
    return {};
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
    const int err = write_all(fd, record.data(), record.size(), calls.write);
    sigaction(SIGXFSZ, &before, nullptr);
    return err;
}

// Flushes the directory's entries (base/tempfile.h).
Failure sync_directory(const SaveCalls& calls, int dirfd, const std::string& name) {
    if (const int err = ::sync_directory(dirfd, calls.fsync)) return system_failure(name, err);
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
// A failure names the application's file (`name`), which the user knows.
Failure create_temp(int dirfd, const std::string& name, std::string& temp, int& fd) {
    if (const int err = ::create_temp(dirfd, TEMP_PREFIX, TEMP_FLAGS, FILE_MODE, temp, fd)) {
        return system_failure(name, err);
    }
    return {};
}

// Locks the temporary file before its name can be seen, writes the record,
// gives the mode and flushes it all to the disk.
Failure fill_temp(const SaveCalls& calls, int fd, FormRecord record, const std::string& name) {
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) return system_failure(name, errno);
    if (const int err = write_within_limit(calls, fd, record)) return system_failure(name, err);
    if (calls.fchmod(fd, FILE_MODE) != 0) return mode_failure(name, errno);
    if (const int err = sync_file(fd, calls.fsync)) return system_failure(name, err);
    return {};
}

// What a name is to the first save.
enum class Claim {
    FREE,   // no entry of that name
    OLD,    // a file from an earlier run, now locked by this save
    TAKEN,  // in use, or not to be replaced: try the next name
    AGAIN,  // changed while it was looked at: look again
};

// Looks at one name, `path` in `dirfd`, `name` in messages.  `first`: the
// name as formed, where what cannot be replaced is reported instead of passed
// over.  `old` receives the locked file from an earlier run (Claim::OLD).
Failure look_at(int dirfd, const std::string& path, const std::string& name, bool first, SavePolicy policy,
                Claim& claim, int& old) {
    claim = Claim::TAKEN;
    struct stat st {};
    if (fstatat(dirfd, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            claim = Claim::FREE;
            return {};
        }
        return system_failure(name, errno);
    }
    if (policy == SavePolicy::KEEP) return {};
    if (S_ISLNK(st.st_mode)) return first ? sentence(name, " is a symbolic link and is left alone") : Failure();
    if (!S_ISREG(st.st_mode)) return first ? sentence(name, " is not a regular file") : Failure();
    // A file the applicant could not write to is not replaced either.
    if (faccessat(dirfd, path.c_str(), W_OK, AT_EACCESS) != 0) {
        if (errno == ENOENT) claim = Claim::AGAIN;
        return first && errno != ENOENT ? system_failure(name, errno) : Failure();
    }
    old = openat(dirfd, path.c_str(), LOOK_FLAGS);
    if (old < 0) {
        if (errno == ENOENT || errno == ELOOP) {
            claim = Claim::AGAIN;
            return {};
        }
        return first ? system_failure(name, errno) : Failure();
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
        return system_failure(name, err);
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

// What one attempt at a name came to.
enum class Taken { YES, NO };

// Tries to rename the filled temporary file to `area` (code page 437): taken
// when the name is free (or, with REPLACE, holds a file from an earlier run),
// and the name area then holds it.  `temp` is emptied once the temporary name
// is gone.
Failure take_name(AppFile& file, int dirfd, int fd, std::string& temp, const std::string& area, bool first,
                  SavePolicy policy, const SaveCalls& calls, Taken& taken) {
    taken = Taken::NO;
    const std::string path = utf8_of_cp437(area);
    const std::string name = shown(file, path);
    for (int look = 0; look < LOOKS_PER_NAME; ++look) {
        Claim claim = Claim::TAKEN;
        int old = -1;
        if (Failure failure = look_at(dirfd, path, name, first, policy, claim, old)) return failure;
        if (claim == Claim::TAKEN) return {};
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
        if (renamed != 0) return system_failure(name, err);
        taken = Taken::YES;
        temp.clear();
        std::memset(file.name, 0, sizeof file.name);
        std::memcpy(file.name, area.data(), area.size());
        if (!names_file(dirfd, path, fd)) return sentence(name, " was replaced while the form was open");
        return sync_directory(calls, dirfd, name);
    }
    return {};
}

// Puts the filled temporary file under the first name it may take: the name
// as formed, then "-2" ... "-999"; when every one of those is taken, a name
// of the time and random characters, which nothing else forms.
Failure place(AppFile& file, int dirfd, int fd, std::string& temp, SavePolicy policy, const SaveCalls& calls) {
    Taken taken = Taken::NO;
    for (int copy = 1; copy <= MAX_COPY; ++copy) {
        Failure failure = take_name(file, dirfd, fd, temp, area_for(file, copy), copy == 1, policy, calls, taken);
        if (failure || taken == Taken::YES) return failure;
    }
    for (int attempt = 0; attempt < UNIQUE_TRIES; ++attempt) {
        std::string area;
        if (Failure failure = unique_area(file, area)) return failure;
        Failure failure = take_name(file, dirfd, fd, temp, area, false, SavePolicy::KEEP, calls, taken);
        if (failure || taken == Taken::YES) return failure;
    }
    return sentence(shown(file, file_path(file)), ": no free name was found for it");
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
        const auto c = static_cast<unsigned char>(handle[n]);
        const bool ascii_kept = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (std::strchr(NAME_PUNCTUATION, c) != nullptr && (n > 0 || (c != '-' && c != '.')));
        const bool glyph_kept = (c < ' ' || c >= 0x7F) && c != NO_BREAK_SPACE;
        file.name[n] = ascii_kept || glyph_kept ? static_cast<char>(c) : STAND_IN;
    }
    if (n == 0) {
        n = static_cast<int>(sizeof EMPTY_HANDLE_NAME - 1);
        std::memcpy(file.name, EMPTY_HANDLE_NAME, static_cast<std::size_t>(n));
    }
    file.stem = n;
    std::memcpy(file.name + n, NAME_EXTENSION, sizeof NAME_EXTENSION);
}

std::string file_path(const AppFile& file) {
    return utf8_of_cp437(std::string_view(file.name, strnlen(file.name, sizeof file.name)));
}

Failure first_save(AppFile& file, int dirfd, FormRecord record, SavePolicy policy, const SaveCalls& calls) {
    const std::string name = shown(file, file_path(file));
    std::string temp;
    int fd = -1;
    Failure failure = create_temp(dirfd, name, temp, fd);
    if (failure) return failure;
    failure = fill_temp(calls, fd, record, name);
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
    const std::string name = shown(file, path);
    const int fd = file.fd;
    file.fd = -1;
    struct stat st {};
    Failure failure;
    if (fd < 0) {
        failure = sentence(name, " was not saved by this run");
    } else if (fstatat(dirfd, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        failure = errno == ENOENT ? sentence(name, " was removed while the form was open")
                                  : system_failure(name, errno);
    } else if (!names_file(dirfd, path, fd)) {
        failure = sentence(name, " was replaced while the form was open");
    } else if (fstat(fd, &st) != 0) {
        failure = system_failure(name, errno);
    } else if (st.st_size != SCREEN_CELLS) {
        failure = sentence(name, " was changed while the form was open");
    } else {
        int err = write_within_limit(calls, fd, record);
        if (err == 0) err = sync_file(fd, calls.fsync);
        if (err != 0) {
            // The general form's record alone, as the first save left it.
            if (ftruncate(fd, SCREEN_CELLS) == 0) fsync(fd);
            failure = system_failure(name, err);
        } else if (calls.fchmod(fd, FILE_MODE) != 0) {
            failure = mode_failure(name, errno);
        }
    }
    if (fd < 0) return failure;
    if (failure) {
        close(fd);
        return failure;
    }
    // Linux has closed the descriptor even when close reports EINTR, and the
    // data is on disk already.
    if (calls.close(fd) != 0 && errno != EINTR) return system_failure(name, errno);
    return {};
}

Failure inbox_room(int dirfd, long long max_files, long long max_bytes, bool& full) {
    full = false;
    if (max_files <= 0 && max_bytes <= 0) return {};
    const int fd = openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        const int err = errno;
        if (fd >= 0) close(fd);
        return Failure(ERROR_PREFIX, std::string("the inbox cannot be read: ") + std::strerror(err));
    }
    constexpr std::size_t EXTENSION_SIZE = sizeof NAME_EXTENSION - 1;
    long long files = 0;
    long long bytes = 0;
    while (const dirent* entry = readdir(dir)) {
        const std::size_t n = std::strlen(entry->d_name);
        if (n <= EXTENSION_SIZE || std::strcmp(entry->d_name + n - EXTENSION_SIZE, NAME_EXTENSION) != 0) continue;
        struct stat st {};
        if (fstatat(dirfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        ++files;
        bytes += st.st_size;
    }
    closedir(dir);
    full = (max_files > 0 && files >= max_files) || (max_bytes > 0 && bytes >= max_bytes);
    if (max_files > 0 && files >= max_files) {
        return Failure(ERROR_PREFIX, "the inbox is full: " + std::to_string(files) + " applications (the limit is " +
                                         std::to_string(max_files) + ")");
    }
    if (max_bytes > 0 && bytes >= max_bytes) {
        return Failure(ERROR_PREFIX, "the inbox is full: " + std::to_string(bytes) + " bytes of applications (the limit is " +
                                         std::to_string(max_bytes) + ")");
    }
    return {};
}
