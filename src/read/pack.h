// SPDX-License-Identifier: MIT
// An art pack: `talread --pack FILE.ZIP`, the applications as scene groups
// pass art on, one ZIP archive read by any unzip and by archive indexers.
//
// The members, in this order: FILE_ID.DIZ (plain ASCII, at most 45 columns
// and 10 lines), then for each application in the order given NAME.APP (a
// copy of its file), NAME.ANS and NAME.BIN (as --export writes them, with
// SAUCE) and NAME.PNG, then ANSWERS.CSV (the --csv document) and
// APPLICATIONS.JSON (the --json document); an archive comment names the
// group and the pack.
//
// Rules: the same files give the same bytes: the members come in that fixed
// order, each application's members carry its file's modification time and
// the pack's own the newest of those (ZIP times written in UTC), and nothing
// else of the machine, the clock or the run goes in.  The archive is
// written under a temporary name beside FILE and renamed over it only once
// it is complete and synced, so an old pack of that name stays whole until
// it is replaced whole.  Memory stays flat: what a member holds goes to a
// scratch file as it is made, and the archive library reads it back when it
// writes the member.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/failure.h"
#include "read/application.h"
#include "read/outdir.h"

// The upper-case 8.3 base name of the members made from application file
// `file`: its last path component without its extension, upper case, every
// byte but A-Z, 0-9, "_" and "-" written as "_", cut to 8; "NONAME" when
// nothing is left and "_" added to a DOS device name (CON, NUL, COM1, ...).
// A name in `taken` already gets "~2", "~3", ... in place of its last
// characters (KESTRE~2).  The name given is added to `taken`.
std::string pack_base(std::string_view file, std::unordered_set<std::string>& taken);

// FILE_ID.DIZ for `count` applications whose "handle  role" lines are
// `lines` (each already ASCII), the newest of them modified at `newest`.
std::string file_id_diz(std::size_t count, const std::vector<std::string>& lines, std::int64_t newest,
                        const std::string& group = builtin_kit().group);

// The DIZ line of an application: "handle  role" (or "incomplete"), the
// handle's bytes outside printable ASCII, and the "|" and "@" that start a
// board's colour and macro codes, written as "?".
std::string diz_line(const Application& app);

struct PackState;

struct Pack {
    std::unique_ptr<PackState> state;
    Pack();
    ~Pack();
};

// Starts the pack at `path` (its directory must exist): private (0600)
// unless `modes` says shared.  With `reviews`, ANSWERS.CSV has the review's
// columns (and APPLICATIONS.JSON its members for each application read with
// one); without, the group's reviews stay out of what it may publish.
Failure open_pack(const std::string& path, Pack& pack, OutDirModes modes = {}, bool reviews = false,
                  const Kit& kit = builtin_kit());
// Adds the members of one application.
Failure add_to_pack(Pack& pack, const Application& app);
// Writes the archive and renames it to its name.
Failure finish_pack(Pack& pack);
// Frees what an unfinished pack holds and removes its temporary file.
void close_pack(Pack& pack);
