// SPDX-License-Identifier: MIT
// The application file: its name, the form record and the two saves.
//
// The name is at most the first eight characters of the handle followed by
// ".APP", kept as code page 437 characters in the file-name area; as a path it
// is written in UTF-8, a handle "Järvi" naming the file "Järvi.APP".  The name
// always denotes an entry of the application's directory that a shell glob
// such as *.APP lists and no command takes for an option: ASCII letters,
// digits, "-", "_" and "." stand as typed, as does every character of code
// page 437 outside ASCII but its no-break space; every other character (the
// blank, "/", "\", ":", "$", "`", ";", "*" ...), and a "-" or "." in the
// first place, becomes "_".  An empty handle names "noname.APP".
//
// A form record is the character bytes of the screen's cells, row by row,
// without attributes.  The rules of the saves:
//
// - A run holds its file from its first save to its end: the file stays open
//   with an exclusive flock(2) lock on it.  A name whose file is locked is in
//   use and never touched; the first save then takes the next free name of
//   the same handle, "-2", "-3" ... before ".APP", and the file-name area holds
//   the name written.  Past "-999" it takes a name of the time and random
//   characters ("kestrel-20261225-193201-x7k2qp.APP"), so that no application
//   is lost to names in use.  A file of the name that nobody holds is from a run that
//   ended or died.
// - The first save writes and syncs the record under a temporary name in the
//   same directory, locks it, and renames it over the name; until then the
//   old file is whole, afterwards the name holds the new record alone.  Other
//   names of the old file (hard links) are untouched; a failure leaves the old
//   file, or none, and no temporary file.
// - The append writes into the very file the first save made, through the
//   descriptor kept, and only while the name still denotes it.  A failed
//   append cuts the file back to the general form's record alone.
// - Both leave the file readable and writable by its owner alone (0600)
//   whatever the umask, and report success only once the data is on disk.
// - A failure's line names the file, inside `where` when that is set:
//   "Error:: inbox/kestrel.APP: No space left on device", "Error::
//   kestrel.APP is not a regular file", "Unable to change file mode of
//   kestrel.APP: Operation not permitted".
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "base/failure.h"
#include "console/screen.h"

inline constexpr int HANDLE_IN_NAME = 8;
// The highest number a name can carry: "-999" at most.
inline constexpr int MAX_COPY = 999;
// The file-name area: eight characters, the longest suffix (time and random
// characters, "-YYYYMMDD-HHMMSS-" and six), ".APP" and the zero byte.
inline constexpr int NAME_AREA_SIZE = HANDLE_IN_NAME + 17 + 6 + 4 + 1;

// What the first save does with a file of the name from an earlier run (one
// that no run holds).
enum class SavePolicy {
    REPLACE,  // replaces it
    KEEP,     // leaves it, and every other existing entry, and takes a free name
};

// The calls through which the saves change the disk.  Rules: each has the
// shape of the system call it stands for (-1 with errno set on failure;
// rename is renameat2 with its flags); tests replace any of them to make it
// fail where the machine cannot.
struct SaveCalls {
    std::function<ssize_t(int fd, const void* data, std::size_t size)> write;
    std::function<int(int fd)> fsync;
    std::function<int(int fd, mode_t mode)> fchmod;
    std::function<int(int from_dir, const char* from, int to_dir, const char* to, unsigned flags)> rename;
    std::function<int(int fd)> close;
};

// The system's own calls.
SaveCalls system_calls();

// The application file of one run: the file-name area, and once the first
// save has written it, the file held open and locked until the run ends.
struct AppFile {
    char name[NAME_AREA_SIZE] = {};  // code page 437, zero-terminated
    int stem = 0;                    // the handle's characters in the name
    int fd = -1;                     // the file the first save made, locked
    std::string where;               // the directory as error lines name it; "": none

    AppFile() = default;
    AppFile(const AppFile&) = delete;
    AppFile& operator=(const AppFile&) = delete;
    ~AppFile();
};

using FormRecord = std::span<const std::uint8_t, SCREEN_CELLS>;

// Fills the file-name area from the handle as typed (code page 437 bytes up
// to a zero byte), by the rule above.
void form_file_name(AppFile& file, const char* handle);

// The name in the file-name area as a UTF-8 path component.
std::string file_path(const AppFile& file);

// First save: puts `record` into `dirfd` as the whole content of the file
// named in the area, or of the next free name, which the area then holds.
// The file stays open and locked in `file`.
Failure first_save(AppFile& file, int dirfd, FormRecord record, SavePolicy policy,
                   const SaveCalls& calls = system_calls());

// Append: writes `record` behind the first save's record, into the same file,
// and lets the file go.
Failure append_record(AppFile& file, int dirfd, FormRecord record, const SaveCalls& calls = system_calls());

// The room left in the inbox `dirfd` under the limits (0: none): a Failure
// "the inbox is full: ..." once it holds `max_files` application files (the
// regular files whose names end in ".APP") or `max_bytes` bytes of them.
// A directory that cannot be read fails too; `full` tells the two apart.
Failure inbox_room(int dirfd, long long max_files, long long max_bytes, bool& full);
