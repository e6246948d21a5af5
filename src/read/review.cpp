// SPDX-License-Identifier: MIT
#include "read/review.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/io.h"
#include "base/utc_date.h"
#include "console/cp437.h"
#include "read/output.h"

namespace {

// The names of `what` in the file.  Rules: one a line, in What's order.
constexpr const char* WHAT_NAMES[] = {
    // what
    "status",
    "vote",
    "note",
};

bool is_utf8(std::string_view text) {
    const std::string s(text);
    std::size_t pos = 0;
    char32_t cp = 0;
    while (pos < s.size()) {
        if (!next_utf8(s, &pos, &cp)) return false;
    }
    return true;
}

// Seconds since 1970 of a stamp as ISO_UTC writes it.
std::optional<std::int64_t> parse_stamp(std::string_view s) {
    if (s.size() != 20) return std::nullopt;
    for (std::size_t i = 0; i < 20; ++i) {
        const char want = std::string_view("0000-00-00T00:00:00Z")[i];
        const bool digit = s[i] >= '0' && s[i] <= '9';
        if (want == '0' ? !digit : s[i] != want) return std::nullopt;
    }
    const auto num = [&](std::size_t at, std::size_t n) {
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
        return v;
    };
    std::tm tm{};
    tm.tm_year = num(0, 4) - 1900;
    tm.tm_mon = num(5, 2) - 1;
    tm.tm_mday = num(8, 2);
    tm.tm_hour = num(11, 2);
    tm.tm_min = num(14, 2);
    tm.tm_sec = num(17, 2);
    if (tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(timegm(&tm));
}

Failure review_failure(const std::string& app_path, std::string text) {
    return Failure("talread: " + shown_name(review_path(app_path)), std::move(text));
}

// Takes the lock, waiting at most LOCK_WAIT_MS: a member's run holds it
// for one write, so a longer wait is someone holding it on purpose.
int lock_file(int fd) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(LOCK_WAIT_MS);
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
        if (errno != EWOULDBLOCK && errno != EINTR) return errno;
        if (std::chrono::steady_clock::now() >= give_up) return EWOULDBLOCK;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Whether the file's last byte is a line end (an empty file counts as one).
int ends_whole(int fd, bool& whole) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return errno;
    whole = true;
    if (st.st_size == 0) return 0;
    char last = 0;
    std::size_t got = 0;
    if (const int e = pread_full(fd, &last, 1, st.st_size - 1, got)) return e;
    whole = got == 1 && last == '\n';
    return 0;
}

}  // namespace

const char* what_name(What what) { return WHAT_NAMES[static_cast<std::size_t>(what)]; }

std::size_t Review::yes() const {
    return static_cast<std::size_t>(std::count_if(votes.begin(), votes.end(), [](const Vote& v) { return v.yes; }));
}
std::size_t Review::no() const { return votes.size() - yes(); }

std::optional<Status> status_named(std::string_view name) {
    for (const StatusName& s : STATUSES) {
        if (name == s.name) return s.status;
    }
    return std::nullopt;
}

std::string review_line(const ReviewLine& line) {
    nlohmann::ordered_json j;
    j["time"] = utc_date(line.time, ISO_UTC).value_or("1970-01-01T00:00:00Z");
    j["member"] = line.member;
    j["what"] = what_name(line.what);
    j["text"] = line.text;
    // In ASCII, every other character as \uXXXX: the file itself is safe to
    // show on a terminal (no C1 control raw).  Invalid UTF-8 was refused
    // before (member_fault, note_fault); replaced here too, so no line is
    // ever one that reading skips.
    return j.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + "\n";
}

bool parse_review_line(std::string_view text, ReviewLine& line) {
    const nlohmann::json j = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (!j.is_object()) return false;
    const auto string_of = [&](const char* key) -> const std::string* {
        const auto it = j.find(key);
        return it != j.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
    };
    const std::string* time = string_of("time");
    const std::string* member = string_of("member");
    const std::string* what = string_of("what");
    const std::string* body = string_of("text");
    if (time == nullptr || member == nullptr || what == nullptr || body == nullptr || member->empty()) return false;
    const std::optional<std::int64_t> seconds = parse_stamp(*time);
    if (!seconds) return false;
    const auto known = std::find_if(std::begin(WHAT_NAMES), std::end(WHAT_NAMES),
                                    [&](const char* n) { return *what == n; });
    if (known == std::end(WHAT_NAMES)) return false;
    const auto kind = static_cast<What>(known - std::begin(WHAT_NAMES));
    if (kind == What::STATUS && !status_named(*body)) return false;
    if (kind == What::VOTE && *body != "yes" && *body != "no") return false;
    line.time = *seconds;
    line.member = *member;
    line.what = kind;
    line.text = *body;
    return true;
}

void read_review(std::string_view bytes, Review& review, std::vector<std::string>& warnings) {
    std::size_t number = 0;
    while (!bytes.empty()) {
        ++number;
        const std::size_t end = bytes.find('\n');
        const std::string_view text = bytes.substr(0, end);
        bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
        ReviewLine line;
        if (end == std::string_view::npos) {
            warnings.push_back("line " + std::to_string(number) + " is torn (no line end), skipped");
        } else if (text.empty()) {
            continue;
        } else if (!parse_review_line(text, line)) {
            warnings.push_back("line " + std::to_string(number) + " is not a review entry, skipped");
        } else {
            review.lines.push_back(std::move(line));
        }
    }
    for (const ReviewLine& l : review.lines) {
        if (l.what == What::STATUS) review.status = *status_named(l.text);
        if (l.what != What::VOTE) continue;
        const auto at = std::lower_bound(review.votes.begin(), review.votes.end(), l.member,
                                         [](const Vote& v, const std::string& m) { return v.member < m; });
        if (at != review.votes.end() && at->member == l.member) {
            at->yes = l.text == "yes";
        } else {
            review.votes.insert(at, Vote{l.member, l.text == "yes"});
        }
    }
}

std::optional<std::string> member_fault(std::string_view member) {
    if (member.empty()) return "a member's name cannot be empty";
    if (member.size() > MEMBER_LIMIT) return "a member's name is at most " + std::to_string(MEMBER_LIMIT) + " bytes";
    if (!is_utf8(member)) return "a member's name must be UTF-8";
    for (const char c : member) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) return "a member's name cannot hold a control character";
    }
    return std::nullopt;
}

std::optional<std::string> note_fault(std::string_view note) {
    if (note.empty()) return "a note cannot be empty";
    if (note.size() > NOTE_LIMIT) return "a note is at most " + std::to_string(NOTE_LIMIT) + " bytes";
    if (!is_utf8(note)) return "a note must be UTF-8";
    return std::nullopt;
}

Failure load_review(const std::string& app_path, Review& review, std::vector<std::string>& warnings) {
    const std::string path = review_path(app_path);
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) return {};
    if (fd < 0) return review_failure(app_path, errno == ELOOP ? "a symbolic link, not read" : std::strerror(errno));
    struct stat st {};
    int err = fstat(fd, &st) != 0 ? errno : 0;
    std::string bytes;
    if (err == 0 && !S_ISREG(st.st_mode)) {
        close(fd);
        return review_failure(app_path, "not a regular file, not read");
    }
    if (err == 0) {
        bytes.resize(std::min<std::size_t>(static_cast<std::size_t>(st.st_size) + 1, REVIEW_READ_LIMIT));
        std::size_t got = 0;
        err = pread_full(fd, bytes.data(), bytes.size(), 0, got);
        bytes.resize(got);
    }
    close(fd);
    if (err != 0) return review_failure(app_path, std::strerror(err));
    if (bytes.size() == REVIEW_READ_LIMIT) {
        warnings.push_back("longer than " + std::to_string(REVIEW_READ_LIMIT) + " bytes: the rest is not read");
        bytes.resize(bytes.rfind('\n') + 1);
    }
    read_review(bytes, review, warnings);
    return {};
}

Failure append_review(const std::string& app_path, std::string_view lines, bool shared) {
    const std::string path = review_path(app_path);
    const int fd = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                        shared ? 0666 : 0600);
    if (fd < 0) return review_failure(app_path, errno == ELOOP ? "a symbolic link, not written" : std::strerror(errno));
    struct stat st {};
    int err = fstat(fd, &st) != 0 ? errno : 0;
    if (err == 0 && !S_ISREG(st.st_mode)) {
        close(fd);
        return review_failure(app_path, "not a regular file, not written");
    }
    if (err == 0 && (err = lock_file(fd)) == EWOULDBLOCK) {
        close(fd);
        return review_failure(app_path, "locked by another run for " + std::to_string(LOCK_WAIT_MS / 1000) +
                                            " seconds, not written");
    }
    bool whole = true;
    if (err == 0) err = ends_whole(fd, whole);
    if (err == 0) err = write_all(fd, whole ? std::string(lines) : "\n" + std::string(lines));
    if (close(fd) != 0 && err == 0) err = errno;  // closing also lets the lock go
    if (err != 0) return review_failure(app_path, std::strerror(err));
    return {};
}
