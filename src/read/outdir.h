// SPDX-License-Identifier: MIT
// The directory that art files and a gallery are written into.
//
// Rules: every file is written under a temporary name in the directory and
// synced and renamed over its final name only when complete
// (base/tempfile.h), so a reader of the directory sees the old file or the
// new one, and a link of that name is replaced, never followed; the
// directory is synced once its files are all in place (finish_outdir).  Every name
// is made here from a file name that may come from a stranger: it never
// holds a "/", never begins with ".", and holds only ASCII letters, digits,
// ".", "_" and "-".
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/failure.h"

struct OutDir {
    int fd = -1;
    std::string path;                      // as given, for messages
    std::unordered_set<std::string> taken;  // base names given out, lower case
    mode_t file_mode = 0600;               // of the files made, less the umask
};

// What a folder is opened for, which decides what it may already hold.
enum class OutDirUse {
    ART,      // --export: BASE.ans, BASE.bin, BASE.png
    GALLERY,  // --html: those, BASE.APP, BASE.json, the pages
};

// The files made are private (0600, a new folder 0700) unless `shared`
// (0666 and 0777, less the umask).
struct OutDirModes {
    bool shared = false;
};

// Opens directory `path`, creating it when it is missing.  Refused, with
// one line each and nothing written: a symbolic link (the folder is never
// reached through one); a folder that is not the user's own or that its
// group or others may write to; a folder that holds anything but what
// talread writes for `use` (regular files of its names, a temporary file)
// unless it is an earlier gallery (it holds a regular applications.json).
// The names "index" and "applications" are taken from the start.
Failure open_outdir(const std::string& path, OutDir& dir, OutDirUse use = OutDirUse::ART, OutDirModes modes = {});

// True when `name` is one talread writes into a folder for `use`.
bool talread_name(std::string_view name, OutDirUse use);
// Syncs the directory, so that the names of the files committed are on disk.
Failure finish_outdir(const OutDir& dir);
void close_outdir(OutDir& dir);

// The base name of the files made from application file `file`: its last
// path component without its extension, every byte but ASCII letters,
// digits, "_", "-" and a "." that does not begin it written as "_", cut to
// 64 bytes; "application" when nothing is left.
std::string art_base(std::string_view file);

// art_base(file), with "-2", "-3", ... added when that name was given out
// before in this run (letter case ignored).
std::string claim_base(OutDir& dir, std::string_view file);

// A file being written under a temporary name.
struct PendingFile {
    int fd = -1;
    std::string temp;
    std::string name;
};

// Starts file `name` of `dir`.
Failure begin_file(const OutDir& dir, const std::string& name, PendingFile& file);
Failure append_file(const OutDir& dir, PendingFile& file, std::string_view bytes);
// Closes the file and renames it to its name.
Failure commit_file(const OutDir& dir, PendingFile& file);
// Closes and removes an unfinished file; harmless on one never begun.
void abandon_file(const OutDir& dir, PendingFile& file);

// begin, append, commit in one.
Failure write_whole_file(const OutDir& dir, const std::string& name, std::string_view bytes);

// A scratch file of `dir` that has no name (removed at once), for reading
// back; fd >= 0 on success.
Failure scratch_file(const OutDir& dir, int& fd);
