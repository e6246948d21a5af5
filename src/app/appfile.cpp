#include "app/appfile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "console/cp437.h"

namespace {

constexpr char NAME_EXTENSION[] = ".APP";
constexpr mode_t FILE_MODE = 0600;

// Characters that would act as a separator of directories or of a drive, and
// the character that stands in their place in the name.
constexpr char SEPARATORS[] = "/\\:";
constexpr char SEPARATOR_STAND_IN = '_';

// Neither save follows a symbolic link, waits for the reader of a FIFO or lets
// a device become the controlling terminal.
constexpr int CREATE_FLAGS = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr int APPEND_FLAGS = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The error line of a failed step: "%s: %s\n" with the prefix and the system's
// text, as perror writes it.
std::string error_line(const char* prefix, int err) {
    return std::string(prefix) + ": " + std::strerror(err) + "\n";
}

// The error a save reports for a name that opened but is no regular file (a
// FIFO with a reader, a device, a socket).  A directory never opens for writing.
constexpr int NOT_REGULAR = EACCES;

// Writes all `size` bytes, going on after a short or interrupted write.
// Returns 0 or the error.
int write_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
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
int write_within_limit(int fd, const std::uint8_t* data, std::size_t size) {
    struct sigaction ignore {};
    struct sigaction before {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &before);
    const int err = write_all(fd, data, size);
    sigaction(SIGXFSZ, &before, nullptr);
    return err;
}

// Flushes the file's data to the disk.  Returns 0 or the error.
int sync_all(int fd) {
    while (fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

// Flushes the directory's entries, so that a file just created is on disk
// under its name too.  Where the directory cannot be opened for it (no read
// permission) or the file system cannot sync one (EINVAL), nothing more can
// be done and the save stands.  Returns "" or the error line.
std::string sync_directory(int dirfd) {
    const int fd = openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return "";
    const int err = sync_all(fd);
    close(fd);
    if (err != 0 && err != EINVAL) return error_line(ERROR_PREFIX, err);
    return "";
}

// The steps both saves share once the file is open and checked: write the
// record, flush it, give the file its mode, close.  `fd` is closed on every
// path.  Returns "" or the error line.
std::string write_record(int fd, const std::uint8_t* record) {
    int err = write_within_limit(fd, record, SCREEN_CELLS);
    if (err == 0) err = sync_all(fd);
    if (err != 0) {
        close(fd);
        return error_line(ERROR_PREFIX, err);
    }
    if (fchmod(fd, FILE_MODE) != 0) {
        err = errno;
        close(fd);
        return error_line(MODE_ERROR_PREFIX, err);
    }
    // Linux has closed the descriptor even when close reports EINTR, and the
    // data is on disk already.
    if (close(fd) != 0 && errno != EINTR) return error_line(ERROR_PREFIX, errno);
    return "";
}

// Closes `fd` and gives the error line for `err`.
std::string refuse(int fd, int err) {
    close(fd);
    return error_line(ERROR_PREFIX, err);
}

}  // namespace

void form_file_name(AppFile& file, const char* handle) {
    std::memset(file.name, 0, sizeof file.name);
    int n = 0;
    for (; n < HANDLE_IN_NAME && handle[n] != '\0'; ++n) {
        const char c = handle[n];
        file.name[n] = std::strchr(SEPARATORS, c) != nullptr ? SEPARATOR_STAND_IN : c;
    }
    std::memcpy(file.name + n, NAME_EXTENSION, sizeof NAME_EXTENSION);
}

std::string file_path(const AppFile& file) {
    std::string path;
    for (int i = 0; i < NAME_AREA_SIZE && file.name[i] != '\0'; ++i) {
        append_glyph(path, static_cast<std::uint8_t>(file.name[i]));
    }
    return path;
}

void take_record(const std::uint8_t* screen, std::uint8_t* record) {
    for (int i = 0; i < SCREEN_CELLS; ++i) record[i] = screen[2 * i];
}

std::string first_save(AppFile& file, int dirfd, const std::uint8_t* record) {
    const int fd = openat(dirfd, file_path(file).c_str(), CREATE_FLAGS, FILE_MODE);
    if (fd < 0) return error_line(ERROR_PREFIX, errno);
    struct stat st {};
    if (fstat(fd, &st) != 0) return refuse(fd, errno);
    if (!S_ISREG(st.st_mode)) return refuse(fd, NOT_REGULAR);
    file.dev = st.st_dev;
    file.ino = st.st_ino;
    std::string error = write_record(fd, record);
    if (error.empty()) error = sync_directory(dirfd);
    return error;
}

std::string append_record(const AppFile& file, int dirfd, const std::uint8_t* record) {
    const int fd = openat(dirfd, file_path(file).c_str(), APPEND_FLAGS);
    if (fd < 0) return error_line(ERROR_PREFIX, errno);
    struct stat st {};
    if (fstat(fd, &st) != 0) return refuse(fd, errno);
    if (!S_ISREG(st.st_mode)) return refuse(fd, NOT_REGULAR);
    // Another file under the name: the one the first save wrote is gone.
    if (st.st_dev != file.dev || st.st_ino != file.ino) return refuse(fd, ENOENT);
    // Our file, but no longer the general form's record alone.
    if (st.st_size != SCREEN_CELLS) return refuse(fd, ESTALE);
    return write_record(fd, record);
}
