// SPDX-License-Identifier: MIT
#include "door/dropfile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <span>
#include <string>
#include <sys/socket.h>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "console/cp437.h"

namespace {

// What a line read tells.
enum class Field {
    comm_type, handle, real_name, first_name, last_name, alias, minutes_left, seconds_left, emulation, node, com_port,
    graphics,
};

// How a line is read.  number: optional sign and decimal digits within
// [min, max], blanks around it ignored; text: as it is; com_port: "COMn" with
// an optional colon; graphics: one of GR, RIP, NG, 7E, in any case.
enum class How { number, text, com_port, graphics };

struct LineRule {
    int line;              // 1-based
    Field field;
    const char* meaning;   // for the message naming the line
    How how;
    long long min, max;    // number only
    bool optional;         // may be missing or unreadable: then not used
};

constexpr long long ANY = 1'000'000'000'000LL;  // a number that is clamped later

// DOOR32.SYS.  One entry per line read; lines 3-5 (baud, board name, user
// record) and 8 (security level) are not used.  Line 9 is minutes, though
// some boards write seconds there (see time_from_minutes).
constexpr LineRule DOOR32_LINES[] = {
    // line  field                  meaning                     how           min   max      optional
    {1,  Field::comm_type,    "comm type",                How::number,  0,    2,       false},
    {2,  Field::handle,       "comm handle",              How::number,  -1,   INT_MAX, false},
    {6,  Field::real_name,    "user's real name",         How::text,    0,    0,       false},
    {7,  Field::alias,        "user's handle",            How::text,    0,    0,       false},
    {9,  Field::minutes_left, "time left in minutes",     How::number,  -ANY, ANY,     false},
    {10, Field::emulation,    "emulation",                How::number,  0,    4,       false},
    {11, Field::node,         "node number",              How::number,  0,    65535,   false},
};
constexpr int DOOR32_LINE_COUNT = 11;

// DOOR.SYS, 52 lines or the original 31.  One entry per line read; line 18
// (seconds) is preferred to line 19 (minutes) when it holds a positive
// number; line 36 exists only in the 52-line form.
constexpr LineRule DOORSYS_LINES[] = {
    // line  field                  meaning                     how           min   max      optional
    {1,  Field::com_port,     "COM port",                 How::com_port, 0,   0,       false},
    {4,  Field::node,         "node number",              How::number,  0,    65535,   false},
    {10, Field::real_name,    "user's full name",         How::text,    0,    0,       false},
    {18, Field::seconds_left, "seconds remaining",        How::number,  -ANY, ANY,     true},
    {19, Field::minutes_left, "minutes remaining",        How::number,  -ANY, ANY,     false},
    {20, Field::graphics,     "graphics mode",            How::graphics, 0,   0,       false},
    {36, Field::alias,        "user's alias",             How::text,    0,    0,       true},
};
constexpr int DOORSYS_SHORT_LINE_COUNT = 31;

// DORINFO1.DEF (DORINFOn.DEF on node n), 13 lines.  One entry per line
// read; the caller's name is lines 7 and 8, the node only the file's name.
constexpr LineRule DORINFO_LINES[] = {
    // line  field                  meaning                     how           min   max      optional
    {4,  Field::com_port,     "COM port",                 How::com_port, 0,   0,       false},
    {7,  Field::first_name,   "caller's first name",      How::text,    0,    0,       false},
    {8,  Field::last_name,    "caller's last name",       How::text,    0,    0,       false},
    {10, Field::emulation,    "graphics",                 How::number,  0,    3,       false},
    {12, Field::minutes_left, "minutes remaining",        How::number,  -ANY, ANY,     false},
};
constexpr int DORINFO_LINE_COUNT = 13;

// DOOR.SYS graphics modes.
struct GraphicsMode {
    const char* word;
    DropEmulation emulation;
};
// word   emulation
constexpr GraphicsMode GRAPHICS_MODES[] = {
    {"GR",  DropEmulation::ansi},
    {"RIP", DropEmulation::rip},
    {"NG",  DropEmulation::ascii},
    {"7E",  DropEmulation::ascii},  // a 7-bit, even-parity caller
};

// What every line of each layout is, for describe_dropfile.  Rules: one per
// line of the layout, in order, as its documentation names it.
constexpr const char* DOOR32_MEANINGS[] = {
    "comm type (0 local, 1 serial, 2 telnet)", "comm or socket handle", "baud rate", "BBS name and version",
    "user record number", "user's real name", "user's handle", "security level", "time left in minutes",
    "emulation (0 ASCII, 1 ANSI, 2-4 more)", "node number",
};
constexpr const char* DOORSYS_MEANINGS[] = {
    "COM port (COM0: local)", "baud rate", "parity", "node number", "DTE rate", "screen display",
    "printer toggle", "page bell", "caller alarm", "user's full name", "calling from", "home phone",
    "work or data phone", "password", "security level", "total times on", "last date called",
    "seconds remaining", "minutes remaining", "graphics mode (GR, RIP, NG, 7E)", "page length",
    "user mode (Y expert)", "conferences registered in", "conference exited to door from",
    "user expiration date", "user record number", "default protocol", "total uploads", "total downloads",
    "daily download K total", "daily download K limit", "caller's birthdate", "path to the main directory",
    "path to the GEN directory", "sysop's name", "user's alias", "event time", "error correcting connection",
    "ANSI supported, caller in NG mode", "record locking", "BBS default colour", "time credits in minutes",
    "last new files scan date", "time of this call", "time of last call", "daily files limit",
    "files downloaded today", "total K uploaded", "total K downloaded", "user comment", "doors opened",
    "messages left",
};
constexpr const char* DORINFO_MEANINGS[] = {
    "BBS name", "sysop's first name", "sysop's last name", "COM port (COM0 local)", "COM port settings",
    "reserved", "caller's first name", "caller's last name", "caller's home town",
    "graphics (0 ASCII, 1 ANSI, 2-3 more)", "caller's security level", "minutes remaining", "end of file (-1)",
};

// The layouts.  Rules: one per layout; `lines` is the least number of
// lines a file of it has (DOOR.SYS: the original form's), `password` the
// line never shown (0: none).
struct Layout {
    DropFormat format;
    const char* name;
    std::span<const LineRule> rules;
    std::span<const char* const> meanings;
    std::size_t lines;
    int password;
};
constexpr Layout LAYOUTS[] = {
    // format                 name            rules           meanings           lines                     password
    {DropFormat::door32,  "DOOR32.SYS",   DOOR32_LINES,   DOOR32_MEANINGS,   DOOR32_LINE_COUNT,        0},
    {DropFormat::doorsys, "DOOR.SYS",     DOORSYS_LINES,  DOORSYS_MEANINGS,  DOORSYS_SHORT_LINE_COUNT, 14},
    {DropFormat::dorinfo, "DORINFO1.DEF", DORINFO_LINES,  DORINFO_MEANINGS,  DORINFO_LINE_COUNT,       0},
};

const Layout& layout(DropFormat f) {
    for (const Layout& l : LAYOUTS)
        if (l.format == f) return l;
    return LAYOUTS[0];
}

// A UTF-8 byte order mark: an editor puts it at a file's start; no board
// writes one.
constexpr std::string_view BOM = "\xEF\xBB\xBF";

// DOOR32.SYS line 10, by number.
constexpr DropEmulation EMULATIONS[] = {
    DropEmulation::ascii, DropEmulation::ansi, DropEmulation::avatar, DropEmulation::rip,
    DropEmulation::max_graphics,
};

Failure line_failure(DropFormat f, int line, const std::string& text) {
    return Failure(std::string(layout(f).name) + " line " + std::to_string(line), text);
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equal_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

// "COMn" or "COMn:", n one or more digits.
bool is_com_port(std::string_view s) {
    s = trim(s);
    if (s.size() < 4 || !equal_nocase(s.substr(0, 3), "COM")) return false;
    s.remove_prefix(3);
    if (s.back() == ':') s.remove_suffix(1);
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// What a line read as a number gave.
enum class Number { READ, NOT_A_NUMBER, TOO_LARGE, TOO_SMALL };

// The most digits read; a number of more is too large (or too small) for
// any line, and for the time lines simply a lot.
constexpr std::size_t MAX_DIGITS = 15;

Number parse_number(std::string_view s, long long& value) {
    s = trim(s);
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return Number::NOT_A_NUMBER;
    for (char c : s)
        if (c < '0' || c > '9') return Number::NOT_A_NUMBER;
    while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
    if (s.size() > MAX_DIGITS) return negative ? Number::TOO_SMALL : Number::TOO_LARGE;
    long long v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    value = negative ? -v : v;
    return Number::READ;
}

// The board's text for a log: control bytes (and DEL) as '?'.
std::string log_text(std::string_view s) {
    std::string out(trim(s));
    for (char& c : out) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) c = '?';
    }
    return out;
}

// The board's text for a sysop's terminal: code page 437, as boards write
// it, in UTF-8, control bytes (and DEL) as '?'.
std::string shown_text(std::string_view s) { return utf8_of_cp437(log_text(s)); }

int clamp_seconds(long long s) {
    if (s <= 0) return DROPFILE_UNSET_SECONDS;
    if (s < DROPFILE_MIN_SECONDS) return DROPFILE_MIN_SECONDS;
    if (s > DROPFILE_MAX_SECONDS) return DROPFILE_MAX_SECONDS;
    return static_cast<int>(s);
}

// Minutes as the line says; a figure above a day's minutes cannot be minutes
// left and is taken as the seconds some boards write there.
int time_from_minutes(long long m) {
    if (m > DROPFILE_MAX_SECONDS / 60) return clamp_seconds(m);
    return clamp_seconds(m * 60);
}

// The lines of a drop file: a file with a line feed ends its lines with LF
// or CR LF (a CR elsewhere is a byte of the line); one without ends them with
// CR alone, as some DOS tools wrote them.  A final line end gives no empty
// last line; DOS end-of-file bytes at the end are no part of the file.
std::vector<std::string_view> raw_lines(std::string_view bytes) {
    while (!bytes.empty() && bytes.back() == '\x1A') bytes.remove_suffix(1);
    const char end_byte = bytes.find('\n') == std::string_view::npos ? '\r' : '\n';
    std::vector<std::string_view> lines;
    std::size_t from = 0;
    while (from < bytes.size()) {
        std::size_t end = bytes.find(end_byte, from);
        if (end == std::string_view::npos) end = bytes.size();
        std::string_view line = bytes.substr(from, end - from);
        if (end_byte == '\n' && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        from = end + 1;
    }
    return lines;
}

std::string_view base_name(std::string_view name) {
    const std::size_t slash = name.rfind('/');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// The node a DORINFO file's name tells: DORINFOn.DEF, n a digit or a letter
// (A is node 10), or DORINFO.n for any number; -1 for another name.
int dorinfo_node(std::string_view name) {
    name = base_name(name);
    if (name.size() < 8 || !equal_nocase(name.substr(0, 7), "DORINFO")) return -1;
    name.remove_prefix(7);
    if (name.size() == 5 && equal_nocase(name.substr(1), ".DEF")) {
        const char c = upper(name[0]);
        if (c >= '1' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
        return -1;
    }
    if (name.front() != '.' || name.size() < 2 || name.size() > 6) return -1;
    int node = 0;
    for (const char c : name.substr(1)) {
        if (c < '0' || c > '9') return -1;
        node = node * 10 + (c - '0');
    }
    return node <= 65535 ? node : -1;
}

// The layout of a file (see dropfile.h).
DropFormat layout_of(std::string_view bytes, std::string_view name) {
    const std::vector<std::string_view> lines = raw_lines(bytes.substr(0, DROPFILE_MAX_BYTES));
    if (!lines.empty() && is_com_port(lines.front())) return DropFormat::doorsys;
    if (equal_nocase(base_name(name), "DOOR.SYS")) return DropFormat::doorsys;
    if (dorinfo_node(name) >= 0 || (lines.size() >= 4 && is_com_port(lines[3]))) return DropFormat::dorinfo;
    return lines.size() >= DOORSYS_SHORT_LINE_COUNT ? DropFormat::doorsys : DropFormat::door32;
}

// Splits into lines (raw_lines) and checks each for length and control
// bytes.
Failure split_lines(std::string_view bytes, DropFormat f, std::vector<std::string_view>& lines) {
    for (const std::string_view line : raw_lines(bytes)) {
        const int number = static_cast<int>(lines.size()) + 1;
        if (line.size() > DROPFILE_MAX_LINE)
            return line_failure(f, number, "longer than " + std::to_string(DROPFILE_MAX_LINE) + " bytes");
        for (char c : line) {
            const auto b = static_cast<unsigned char>(c);
            if (b < 0x20 && b != '\t') {
                char hex[8];
                std::snprintf(hex, sizeof hex, "0x%02X", b);
                return line_failure(f, number, std::string("holds the control byte ") + hex + ", not text");
            }
        }
        lines.push_back(line);
    }
    return {};
}

// Reads the lines the table names into `drop`.
Failure apply_rules(DropFormat f, std::span<const LineRule> rules, const std::vector<std::string_view>& lines,
                    DropFile& drop) {
    long long seconds = 0;  // DOOR.SYS line 18, when usable
    for (const LineRule& r : rules) {
        if (static_cast<std::size_t>(r.line) > lines.size()) {
            if (r.optional) continue;
            return line_failure(f, r.line, std::string(r.meaning) + " missing: the file ends after line " +
                                               std::to_string(lines.size()));
        }
        const std::string_view text = lines[static_cast<std::size_t>(r.line) - 1];
        long long n = 0;
        if (r.how == How::number) {
            const Number got = parse_number(text, n);
            // A time of more digits than are read is a lot of time (or, below
            // zero, none given), as a clamped one is.
            const bool clamped = r.max == ANY;
            if (got == Number::NOT_A_NUMBER) {
                if (r.optional) continue;
                return line_failure(f, r.line, std::string(r.meaning) + " is not a number");
            }
            if (got == Number::TOO_LARGE || got == Number::TOO_SMALL) {
                if (!clamped) {
                    return line_failure(f, r.line, std::string(r.meaning) + " is too " +
                                                       (got == Number::TOO_LARGE ? "large" : "small"));
                }
                n = got == Number::TOO_LARGE ? ANY : -ANY;
            }
            if (n < r.min || n > r.max)
                return line_failure(f, r.line, std::string(r.meaning) + " " + std::to_string(n) + " is outside " +
                                                   std::to_string(r.min) + ".." + std::to_string(r.max));
        }
        switch (r.field) {
        case Field::comm_type:
            if (n == 1)
                return line_failure(f, r.line,
                                    "comm type 1 is a serial port, which talapply cannot drive: set the door up "
                                    "as a standard I/O door or as a socket (telnet) door");
            drop.comm = n == 2 ? DropComm::telnet : DropComm::local;
            break;
        case Field::handle:
            drop.handle = static_cast<int>(n);
            break;
        case Field::real_name:
        case Field::first_name:
            drop.real_name = log_text(text);
            break;
        case Field::last_name:
            drop.real_name = log_text(drop.real_name + " " + std::string(text));
            break;
        case Field::alias:
            drop.alias = log_text(text);
            break;
        case Field::seconds_left:
            seconds = n;
            break;
        case Field::minutes_left:
            drop.seconds_left = seconds > 0 ? clamp_seconds(seconds) : time_from_minutes(n);
            break;
        case Field::emulation:
            drop.emulation = EMULATIONS[n];
            break;
        case Field::node:
            drop.node = static_cast<int>(n);
            break;
        case Field::com_port:
            if (!is_com_port(text)) return line_failure(f, r.line, "COM port is not of the form COMn:");
            break;
        case Field::graphics: {
            const GraphicsMode* mode = nullptr;
            for (const GraphicsMode& g : GRAPHICS_MODES)
                if (equal_nocase(trim(text), g.word)) mode = &g;
            if (mode == nullptr) return line_failure(f, r.line, "graphics mode is none of GR, RIP, NG, 7E");
            drop.emulation = mode->emulation;
            break;
        }
        }
    }
    return {};
}

}  // namespace

Failure parse_dropfile(std::string_view bytes, DropFile& drop, std::string_view name) {
    if (bytes.size() > DROPFILE_MAX_BYTES)
        return Failure("drop file", "larger than " + std::to_string(DROPFILE_MAX_BYTES) + " bytes");
    if (bytes.starts_with(BOM))
        return Failure("drop file", "begins with a UTF-8 byte order mark (EF BB BF), which no board writes: "
                                    "save the file without it");
    const DropFormat f = layout_of(bytes, name);

    std::vector<std::string_view> lines;
    if (Failure failed = split_lines(bytes, f, lines)) return failed;
    if (lines.empty()) return Failure("drop file", "empty");

    DropFile got;
    got.format = f;
    if (f == DropFormat::dorinfo) got.node = std::max(dorinfo_node(name), 1);
    if (Failure failed = apply_rules(f, layout(f).rules, lines, got)) return failed;
    // Past the lines read: the layout's own length.
    if (lines.size() < layout(f).lines)
        return line_failure(f, static_cast<int>(lines.size()) + 1,
                            "missing: the file ends after line " + std::to_string(lines.size()));
    drop = std::move(got);
    return {};
}

DropFile drop_link_of(std::string_view bytes, std::string_view name) {
    DropFile link;
    if (bytes.size() > DROPFILE_MAX_BYTES) return link;
    link.format = layout_of(bytes, name);
    if (link.format != DropFormat::door32) return link;
    const std::vector<std::string_view> lines = raw_lines(bytes);
    DropFile got;
    if (apply_rules(DropFormat::door32, std::span(DOOR32_LINES).first(2), lines, got)) return link;
    link.comm = got.comm;
    link.handle = got.handle;
    return link;
}

const char* drop_format_name(DropFormat f) { return layout(f).name; }

Failure describe_dropfile(std::string_view bytes, std::string_view name, std::string& text) {
    DropFile drop;
    const Failure failed = parse_dropfile(bytes, drop, name);
    const Layout& l = layout(layout_of(bytes, name));
    text = std::string(l.name) + " layout";
    if (!name.empty()) text += ": " + std::string(name);
    text += "\n";
    const std::vector<std::string_view> lines = raw_lines(bytes.substr(0, DROPFILE_MAX_BYTES));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const int number = static_cast<int>(i) + 1;
        bool read = false;
        for (const LineRule& r : l.rules) read = read || r.line == number;
        const char* meaning = i < l.meanings.size() ? l.meanings[i] : "(past the layout)";
        const bool secret = number == l.password;
        char head[96];
        std::snprintf(head, sizeof head, "%c %2d  %-40s ", read ? '*' : ' ', number, meaning);
        text += head;
        text += secret ? "(not shown)" : shown_text(lines[i].substr(0, DROPFILE_MAX_LINE));
        text += "\n";
    }
    text += "* the lines talapply reads\n";
    if (failed) return failed;
    text += "talapply: ";
    text += drop.comm == DropComm::local ? "standard input and output"
            : drop.handle < 0           ? "standard input and output (no socket given)"
                                        : "the socket on descriptor " + std::to_string(drop.handle) +
                                              " (standard input and output where it is not open)";
    text += ", closing after " + std::to_string(drop.seconds_left) + " seconds";
    text += ", ";
    text += drop.emulation == DropEmulation::ascii ? "line by line (the caller has no ANSI)" : "ANSI, code page 437";
    text += ", node " + std::to_string(drop.node) + "\n";
    return {};
}

Failure read_dropfile(const char* path, std::string& bytes) {
    const std::string prefix = std::string("talapply: ") + path;
    // O_NONBLOCK: a FIFO opens without waiting for a writer, and is then
    // refused as not a regular file.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return Failure(prefix, std::strerror(errno));
    struct stat st{};
    Failure failed;
    if (fstat(fd, &st) != 0) {
        failed = Failure(prefix, std::strerror(errno));
    } else if (!S_ISREG(st.st_mode)) {
        failed = Failure(prefix, "not a regular file");
    } else if (st.st_size > static_cast<off_t>(DROPFILE_MAX_BYTES)) {
        failed = Failure(prefix, "larger than " + std::to_string(DROPFILE_MAX_BYTES) + " bytes: not a drop file");
    } else {
        // One byte more than the limit, in case the file grew since fstat.
        std::string got(DROPFILE_MAX_BYTES + 1, '\0');
        std::size_t have = 0;
        while (have < got.size()) {
            const ssize_t n = read(fd, got.data() + have, got.size() - have);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                failed = Failure(prefix, std::strerror(errno));
                break;
            }
            if (n == 0) break;
            have += static_cast<std::size_t>(n);
        }
        if (!failed && have > DROPFILE_MAX_BYTES)
            failed = Failure(prefix, "larger than " + std::to_string(DROPFILE_MAX_BYTES) + " bytes: not a drop file");
        if (!failed) {
            got.resize(have);
            bytes = std::move(got);
        }
    }
    close(fd);
    return failed;
}

int drop_socket(const DropFile& drop) {
    if (drop.comm != DropComm::telnet || drop.handle < 0) return -1;
    struct stat st{};
    if (fstat(drop.handle, &st) != 0 || !S_ISSOCK(st.st_mode)) return -1;
    return drop.handle;
}
