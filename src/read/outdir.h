// The directory that art files and a gallery are written into.
//
// Rules: every file is written under a temporary name in the directory and
// synced and renamed over its final name only when complete
// (console/tempfile.h), so a reader of the directory sees the old file or the
// new one, and a link of that name is replaced, never followed; the
// directory is synced once its files are all in place (finish_outdir).  Every name
// is made here from a file name that may come from a stranger: it never
// holds a "/", never begins with ".", and holds only ASCII letters, digits,
// ".", "_" and "-".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "console/failure.h"

struct OutDir {
    int fd = -1;
    std::string path;                      // as given, for messages
    std::unordered_set<std::string> taken;  // base names given out, lower case
};

// Opens directory `path`, creating it (mode 0777 less the umask) when it is
// missing.  The names "index" and "applications" are taken from the start.
Failure open_outdir(const std::string& path, OutDir& dir);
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
