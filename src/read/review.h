// SPDX-License-Identifier: MIT
// The group's review of an application: its status, the members' votes and
// their notes, kept beside the application as FILE.review (KESTREL.APP
// beside KESTREL.APP.review), so that it moves with the file.
//
// A review file is JSON lines, one entry a line:
//   {"time": "2027-01-03T16:54:06Z", "member": "nyx", "what": "vote", "text": "yes"}
// `what` is "status" (text: a status name), "vote" (text: "yes" or "no") or
// "note" (text: any UTF-8).  Written in printable ASCII: control codes and
// every character beyond ASCII as JSON's \uXXXX escapes.
//
// Rules: the file is only ever appended to, never rewritten: each command's
// lines go out in one write(2) on an O_APPEND descriptor under an exclusive
// flock(2), so that two members writing at once both keep theirs; a file
// whose last line was torn (no line end: a write cut short) gets a line end
// before the new lines, so the torn line stays apart.  Reading skips every
// line that is not a whole entry, with a warning naming it, and reads no
// more than REVIEW_READ_LIMIT bytes.  The status is the last status line's
// (undecided without one); a member's vote is their last vote line's; every
// note is kept.  A member, as the file names them, is who they said they
// were: the file is the group's own, not a proof.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/failure.h"

enum class Status { UNDECIDED, TRIAL, ACCEPTED, DECLINED };

// The statuses.  Rules: one a line, in the order the gallery's pages and
// the manual give them; `name` is the word on the command line, in the file
// and in every output.
struct StatusName {
    Status status;
    const char* name;
};
inline constexpr StatusName STATUSES[] = {
    // status             name
    {Status::UNDECIDED, "undecided"},
    {Status::TRIAL,     "trial"},
    {Status::ACCEPTED,  "accepted"},
    {Status::DECLINED,  "declined"},
};
inline constexpr std::size_t STATUS_COUNT = std::size(STATUSES);

inline const char* status_name(Status s) { return STATUSES[static_cast<std::size_t>(s)].name; }
std::optional<Status> status_named(std::string_view name);

enum class What { STATUS, VOTE, NOTE };
// "status", "vote", "note".
const char* what_name(What what);

// One entry of a review file; `text` is raw UTF-8 as given (a note may hold
// any character: every output shows it safely).
struct ReviewLine {
    std::int64_t time = 0;  // seconds since 1970
    std::string member;
    What what = What::NOTE;
    std::string text;
};

// What the lines of one file come to.
struct Vote {
    std::string member;
    bool yes;
};
struct Review {
    Status status = Status::UNDECIDED;
    std::vector<Vote> votes;  // one a member, by member name
    std::vector<ReviewLine> lines;  // every whole entry, in the file's order
    std::size_t yes() const;
    std::size_t no() const;
};

// What a run reads of a review file at most.
inline constexpr std::size_t REVIEW_READ_LIMIT = 1 << 20;
// The longest member name and note that are written.
inline constexpr std::size_t MEMBER_LIMIT = 64;
inline constexpr std::size_t NOTE_LIMIT = 1000;

// The entry as its line of a review file, line end included.
std::string review_line(const ReviewLine& line);
// Takes one line (without its line end) apart; false when it is not a
// whole entry.
bool parse_review_line(std::string_view text, ReviewLine& line);

// Takes the bytes of a review file apart into `review`; each line skipped
// gives a warning ("line 3 is torn (no line end), skipped").
void read_review(std::string_view bytes, Review& review, std::vector<std::string>& warnings);

// Why `member` (a --by name or a login name) or `note` cannot be written,
// or nothing when it can: UTF-8, not empty, within its limit, and for a
// member no control character.
std::optional<std::string> member_fault(std::string_view member);
std::optional<std::string> note_fault(std::string_view note);

// The review file of application file `app_path`.
inline std::string review_path(const std::string& app_path) { return app_path + ".review"; }

// Reads the review of application file `app_path` into `review`: empty when
// it has none; a link, a FIFO or a folder in its place, or one that cannot
// be read, fails with the system's text or the reason; warnings as
// read_review's.
Failure load_review(const std::string& app_path, Review& review, std::vector<std::string>& warnings);

// Which review files the folders of a run's applications hold, found
// without a call per application where many share a folder: a folder that
// holds at least LISTED_FOLDER of the run's files is read once, when the
// run starts (a review file made after that is seen by the next run).
inline constexpr std::size_t LISTED_FOLDER = 16;
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using NameSet = std::unordered_set<std::string, NameHash, std::equal_to<>>;
struct ReviewIndex {
    // Each folder read: the names its review files are of ("A.APP" for A.APP.review).
    std::unordered_map<std::string, NameSet, NameHash, std::equal_to<>> listed;
};
ReviewIndex index_reviews(const std::vector<std::string>& app_paths);
// False only when the folder of `app_path` was read and holds no review of it.
bool may_have_review(const ReviewIndex& index, const std::string& app_path);

// Appends `lines` (whole review lines) to the review of `app_path`, making
// the file when there is none: mode 0600, or with `shared` 0666 less the
// umask.  Never follows a link; waits at most `wait_ms` for the lock (a
// member's run holds it for one write: a longer hold is someone's on purpose).
inline constexpr int LOCK_WAIT_MS = 10000;
Failure append_review(const std::string& app_path, std::string_view lines, bool shared, int wait_ms = LOCK_WAIT_MS);
