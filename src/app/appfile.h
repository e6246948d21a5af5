// The application file: its name, the form record and the two saves.
//
// The name is at most the first eight characters of the handle followed by
// ".APP", kept as code page 437 characters in a 14-byte file-name area.  A
// separator ("/", "\", ":") among those characters is replaced by "_", so the
// name always denotes an entry of the application's directory; as a path it is
// written in UTF-8, a handle "Järvi" naming the file "Järvi.APP".
//
// A form record is the 2000 character bytes of the screen, row by row, without
// attributes.  The first save replaces whatever regular file has the name with
// the general form's record; the append puts the role form's record behind it,
// and only into the very file that the first save wrote.  Both refuse anything
// that is not a regular file (a symbolic link included), never wait on a FIFO,
// leave the file readable and writable by its owner alone (0600) whatever the
// umask, and report success only once the data is on disk.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "app/forms.h"

inline constexpr int NAME_AREA_SIZE = 14;
inline constexpr int HANDLE_IN_NAME = 8;

// Prefixes of the error lines, as the run writes them on standard error.
inline constexpr const char* ERROR_PREFIX = "Error:";
inline constexpr const char* MODE_ERROR_PREFIX = "Unable to change file mode";

// The application file of one run: the file-name area, and which file the
// first save wrote, so that the append can make sure it writes to that one.
struct AppFile {
    char name[NAME_AREA_SIZE] = {};  // code page 437, zero-terminated
    dev_t dev = 0;
    ino_t ino = 0;
};

// Fills the file-name area from the handle as typed (code page 437 bytes up
// to a zero byte).
void form_file_name(AppFile& file, const char* handle);

// The name in the file-name area as a UTF-8 path component.
std::string file_path(const AppFile& file);

// Copies the character byte of each of the 2000 cells of a 4000-byte screen
// into `record`.
void take_record(const std::uint8_t* screen, std::uint8_t* record);

// First save: creates or replaces the file in `dirfd` and writes `record` as
// its whole content.  Returns "" on success, else the error line to report
// (line end included); the run ends on any failure.
std::string first_save(AppFile& file, int dirfd, const std::uint8_t* record);

// Append: writes `record` behind the first save's record, into the same file.
// Returns "" or the error line, as first_save does.
std::string append_record(const AppFile& file, int dirfd, const std::uint8_t* record);
