// SPDX-License-Identifier: MIT
#include "read/review.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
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
    const int year = num(0, 4), month = num(5, 2), day = num(8, 2);
    const int hour = num(11, 2), minute = num(14, 2), second = num(17, 2);
    // No review is older than 1970: an earlier year (whose stamp strftime
    // would not write back in four digits) is no stamp of ours.
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    // Days since 1970-01-01 of the proleptic Gregorian date (H. Hinnant's days_from_civil).
    const int y = year - (month <= 2 ? 1 : 0);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const std::int64_t days = static_cast<std::int64_t>(era) * 146097 + doe - 719468;
    return days * 86400 + hour * 3600 + minute * 60 + second;
}

Failure review_failure(const std::string& app_path, std::string text) {
    return Failure("talread: " + shown_name(review_path(app_path)), std::move(text));
}

// Takes the lock, waiting at most `wait_ms`.
int lock_file(int fd, int wait_ms) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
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

namespace {

// The four members of an entry, as strings: each a view of the line, or of
// its own copy when it had escapes to decode.
struct Member {
    bool found = false;
    std::string_view view;
    std::string own;
};
struct Members {
    Member time, member, what, text;
    Member* named(std::string_view key) {
        if (key == "time") return &time;
        if (key == "member") return &member;
        if (key == "what") return &what;
        if (key == "text") return &text;
        return nullptr;
    }
};

enum class Taken { WHOLE, BROKEN, UNSURE };

// The lines as review_line writes them, taken apart without a general
// parser (a review is read for every application a run lists): an object
// of printable ASCII whose members are all strings.  UNSURE for anything
// else that may still be JSON (a byte beyond printable ASCII, a member that
// is not a string), which the general parser then decides.
struct AsciiObject {
    std::string_view s;
    std::size_t at = 0;

    void blanks() {
        while (at < s.size() && s[at] == ' ') ++at;
    }
    bool take(char c) {
        blanks();
        if (at >= s.size() || s[at] != c) return false;
        ++at;
        return true;
    }
    bool hex4(char32_t& v) {
        if (at + 4 > s.size()) return false;
        v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = s[at++];
            int d = -1;
            if (c >= '0' && c <= '9') d = c - '0';
            if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
            if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
            if (d < 0) return false;
            v = v * 16 + static_cast<char32_t>(d);
        }
        return true;
    }
    // A string at `at` (its opening quote taken): a view of the line when
    // it holds no escape, else decoded into `own`.
    bool string(std::string_view& view, std::string& own) {
        std::size_t start = at;
        bool escaped = false;
        for (;;) {
            std::size_t plain = at;
            while (plain < s.size() && s[plain] != '"' && s[plain] != '\\') ++plain;
            if (plain == s.size()) return false;
            if (!escaped && s[plain] == '"') {
                view = s.substr(start, plain - start);
                at = plain + 1;
                return true;
            }
            if (!escaped) own.assign(s.substr(start, at - start));
            escaped = true;
            own.append(s.substr(at, plain - at));
            at = plain + 1;
            if (s[plain] == '"') {
                view = own;
                return true;
            }
            if (at >= s.size()) return false;
            const char e = s[at++];
            const char* simple = std::strchr("\"\\/bfnrt", e);
            if (simple != nullptr && e != '\0') {
                own += "\"\\/\b\f\n\r\t"[simple - "\"\\/bfnrt"];
                continue;
            }
            char32_t cp = 0;
            if (e != 'u' || !hex4(cp)) return false;
            if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                char32_t low = 0;
                if (at + 2 > s.size() || s[at] != '\\' || s[at + 1] != 'u') return false;
                at += 2;
                if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            append_utf8(own, cp);
        }
    }
    Taken members(Members& m) {
        unsigned outside = 0;  // any byte outside 0x20-0x7E, without a branch a byte
        for (const char c : s) outside |= static_cast<unsigned>(static_cast<unsigned char>(c) - 0x20u >= 0x5Fu);
        if (outside != 0) return Taken::UNSURE;
        if (!take('{')) return Taken::UNSURE;
        do {
            std::string_view key;
            std::string key_own;
            if (!take('"') || !string(key, key_own) || !take(':')) return Taken::BROKEN;
            blanks();
            if (at >= s.size() || s[at] != '"') return Taken::UNSURE;
            ++at;
            Member scratch;
            Member* slot = m.named(key);
            if (slot == nullptr) slot = &scratch;
            if (!string(slot->view, slot->own)) return Taken::BROKEN;
            slot->found = true;
        } while (take(','));
        if (!take('}')) return Taken::BROKEN;
        blanks();
        return at == s.size() ? Taken::WHOLE : Taken::BROKEN;
    }
};

Taken general_members(std::string_view text, Members& m) {
    const nlohmann::json j = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (!j.is_object()) return Taken::BROKEN;
    for (const char* key : {"time", "member", "what", "text"}) {
        const auto it = j.find(key);
        if (it == j.end() || !it->is_string()) continue;
        Member& slot = *m.named(key);
        slot.own = it->get<std::string>();
        slot.view = slot.own;
        slot.found = true;
    }
    return Taken::WHOLE;
}

}  // namespace

bool parse_review_line(std::string_view text, ReviewLine& line) {
    Members m;
    Taken taken = AsciiObject{text}.members(m);
    if (taken == Taken::UNSURE) {
        m = Members{};
        taken = general_members(text, m);
    }
    if (taken != Taken::WHOLE || !m.time.found || !m.member.found || !m.what.found || !m.text.found ||
        m.member.view.empty()) {
        return false;
    }
    const std::optional<std::int64_t> seconds = parse_stamp(m.time.view);
    if (!seconds) return false;
    const std::string_view what = m.what.view;
    const auto known = std::find_if(std::begin(WHAT_NAMES), std::end(WHAT_NAMES),
                                    [&](const char* n) { return what == n; });
    if (known == std::end(WHAT_NAMES)) return false;
    const auto kind = static_cast<What>(known - std::begin(WHAT_NAMES));
    const std::string_view body = m.text.view;
    if (kind == What::STATUS && !status_named(body)) return false;
    if (kind == What::VOTE && body != "yes" && body != "no") return false;
    line.time = *seconds;
    line.member = m.member.view;
    line.what = kind;
    line.text = body;
    return true;
}

void read_review(std::string_view bytes, Review& review, std::vector<std::string>& warnings) {
    review.lines.reserve(review.lines.size() + static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')));
    std::size_t number = 0;
    while (!bytes.empty()) {
        ++number;
        const std::size_t end = bytes.find('\n');
        const std::string_view text = bytes.substr(0, end);
        bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
        if (end == std::string_view::npos) {
            warnings.push_back("line " + std::to_string(number) + " is torn (no line end), skipped");
        } else if (text.empty()) {
            continue;
        } else if (!parse_review_line(text, review.lines.emplace_back())) {
            review.lines.pop_back();
            warnings.push_back("line " + std::to_string(number) + " is not a review entry, skipped");
        }
    }
    review.votes.reserve(4);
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

// What a review costs: open, a pread of up to REVIEW_BLOCK bytes (the
// next only when it was filled: a regular file gives all that is asked
// unless its end comes first), close.  No fstat before the read: the open
// neither waits (O_NONBLOCK) nor follows a link (O_NOFOLLOW), and pread(2)
// fails on anything else a user can put in the file's place (a FIFO with
// ESPIPE, a folder with EISDIR); only then does an fstat say what it is.
Failure load_review(const std::string& app_path, Review& review, std::vector<std::string>& warnings) {
    constexpr std::size_t REVIEW_BLOCK = 1 << 14;
    const std::string path = review_path(app_path);
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) return {};
    if (fd < 0) return review_failure(app_path, errno == ELOOP ? "a symbolic link, not read" : std::strerror(errno));
    // A file that fits one block is read from the block itself.
    char block[REVIEW_BLOCK];
    std::string longer;
    std::string_view bytes;
    int err = 0;
    while (bytes.size() < REVIEW_READ_LIMIT) {
        const std::size_t ask = std::min(REVIEW_BLOCK, REVIEW_READ_LIMIT - bytes.size());
        const ssize_t n = pread(fd, block, ask, static_cast<off_t>(bytes.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        if (n <= 0) break;
        if (bytes.empty() && static_cast<std::size_t>(n) < ask) {
            bytes = std::string_view(block, static_cast<std::size_t>(n));
            break;
        }
        longer.append(block, static_cast<std::size_t>(n));
        bytes = longer;
        if (static_cast<std::size_t>(n) < ask) break;
    }
    struct stat st {};
    const bool other = err != 0 && fstat(fd, &st) == 0 && !S_ISREG(st.st_mode);
    close(fd);
    if (other) return review_failure(app_path, "not a regular file, not read");
    if (err != 0) return review_failure(app_path, std::strerror(err));
    if (bytes.size() == REVIEW_READ_LIMIT) {
        warnings.push_back("longer than " + std::to_string(REVIEW_READ_LIMIT) + " bytes: the rest is not read");
        bytes = bytes.substr(0, bytes.rfind('\n') + 1);
    }
    read_review(bytes, review, warnings);
    return {};
}

namespace {

// The folder and the last component of a path.
std::pair<std::string_view, std::string_view> folder_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

ReviewIndex index_reviews(const std::vector<std::string>& app_paths) {
    std::unordered_map<std::string_view, std::size_t> counts;
    for (const std::string& p : app_paths) ++counts[folder_of(p).first];
    ReviewIndex index;
    for (const auto& [folder, count] : counts) {
        if (count < LISTED_FOLDER) continue;
        DIR* dir = opendir(std::string(folder).c_str());
        if (dir == nullptr) continue;  // asked file by file
        NameSet names;
        errno = 0;
        while (const dirent* e = readdir(dir)) {
            const std::string_view name = e->d_name;
            if (name.ends_with(".review")) names.emplace(name.substr(0, name.size() - std::string_view(".review").size()));
        }
        const bool whole = errno == 0;
        closedir(dir);
        if (whole) index.listed.emplace(folder, std::move(names));
    }
    return index;
}

bool may_have_review(const ReviewIndex& index, const std::string& app_path) {
    const auto [folder, name] = folder_of(app_path);
    const auto it = index.listed.find(folder);
    return it == index.listed.end() || it->second.find(name) != it->second.end();
}

Failure append_review(const std::string& app_path, std::string_view lines, bool shared, int wait_ms) {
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
    if (err == 0 && (err = lock_file(fd, wait_ms)) == EWOULDBLOCK) {
        close(fd);
        return review_failure(app_path, "locked by another run for " + std::to_string(wait_ms) + " ms, not written");
    }
    bool whole = true;
    if (err == 0) err = ends_whole(fd, whole);
    if (err == 0) err = write_all(fd, whole ? std::string(lines) : "\n" + std::string(lines));
    if (close(fd) != 0 && err == 0) err = errno;  // closing also lets the lock go
    if (err != 0) return review_failure(app_path, std::strerror(err));
    return {};
}
