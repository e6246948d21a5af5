// SPDX-License-Identifier: MIT
#include "console/keys.h"

#include <algorithm>
#include <string_view>

#include "console/cp437.h"

namespace {

constexpr std::uint8_t ESC = 0x1B;
constexpr std::uint8_t BEL = 0x07;
constexpr std::uint8_t BS = 0x08;
constexpr std::uint8_t TAB = 0x09;
constexpr std::uint8_t LF = 0x0A;
constexpr std::uint8_t CR = 0x0D;
constexpr std::uint8_t DEL = 0x7F;

// Longest escape sequence kept for the look-up; every key's is far shorter.
constexpr std::size_t MAX_SEQUENCE = 16;

// The extended keys' and Alt keys' escape sequences, written as the bytes
// after the Esc.
//
// Rules of the look-up:
// - Esc [ ... is complete at its final byte (0x40-0x7E); Esc [ [ x (Linux
//   console) at the byte after the second [; Esc O ... at its final byte.
// - Modifier parameters are removed first, so a modified key gives its base
//   key: Esc [ 1;5A is looked up as [A, Esc [ 5;2~ as [5~, Esc O 1;2P and
//   Esc O 5A as OP and OA.  The rxvt finals ^ (Ctrl), @ (Ctrl-Shift) and
//   $ (Shift) are read as ~.
// - A letter-final Esc [ form counts only with no first parameter or a
//   first parameter of 1 (so a cursor position report, Esc [ 24;80R, is no F3).
// - Parameters other than digits, ; and : (private markers), or intermediate
//   bytes, match nothing.  A sequence that matches nothing is swallowed.
// - A single byte after the Esc is Alt and that key, looked up in lower case;
//   the Alt entries are the PC's Alt scan codes.
struct KeySequence {
    std::string_view bytes;
    int scan;
};

constexpr KeySequence KEY_SEQUENCES[] = {
    // after Esc  scan code         sent by
    {"[A",        SCAN_UP},         // xterm, VT100, Linux console, rxvt
    {"[B",        SCAN_DOWN},       // xterm, VT100, Linux console, rxvt
    {"[C",        SCAN_RIGHT},      // xterm, VT100, Linux console, rxvt
    {"[D",        SCAN_LEFT},       // xterm, VT100, Linux console, rxvt
    {"OA",        SCAN_UP},         // application cursor keys
    {"OB",        SCAN_DOWN},       // application cursor keys
    {"OC",        SCAN_RIGHT},      // application cursor keys
    {"OD",        SCAN_LEFT},       // application cursor keys
    {"[a",        SCAN_UP},         // rxvt Shift
    {"[b",        SCAN_DOWN},       // rxvt Shift
    {"[c",        SCAN_RIGHT},      // rxvt Shift
    {"[d",        SCAN_LEFT},       // rxvt Shift
    {"Oa",        SCAN_UP},         // rxvt Ctrl
    {"Ob",        SCAN_DOWN},       // rxvt Ctrl
    {"Oc",        SCAN_RIGHT},      // rxvt Ctrl
    {"Od",        SCAN_LEFT},       // rxvt Ctrl
    {"[H",        SCAN_HOME},       // xterm
    {"[F",        SCAN_END},        // xterm
    {"OH",        SCAN_HOME},       // xterm, application cursor keys
    {"OF",        SCAN_END},        // xterm, application cursor keys
    {"[1~",       SCAN_HOME},       // VT220, Linux console
    {"[4~",       SCAN_END},        // VT220, Linux console
    {"[7~",       SCAN_HOME},       // rxvt
    {"[8~",       SCAN_END},        // rxvt
    {"[2~",       SCAN_INSERT},     // VT220 and after
    {"[3~",       SCAN_DELETE},     // VT220 and after
    {"[5~",       SCAN_PGUP},       // VT220 and after
    {"[6~",       SCAN_PGDN},       // VT220 and after
    {"OP",        SCAN_F1},         // xterm, VT100 PF1-PF4
    {"OQ",        SCAN_F2},         // xterm, VT100 PF1-PF4
    {"OR",        SCAN_F3},         // xterm, VT100 PF1-PF4
    {"OS",        SCAN_F4},         // xterm, VT100 PF1-PF4
    {"[P",        SCAN_F1},         // xterm with a modifier: Esc [ 1;2P
    {"[Q",        SCAN_F2},         // xterm with a modifier
    {"[R",        SCAN_F3},         // xterm with a modifier
    {"[S",        SCAN_F4},         // xterm with a modifier
    {"[[A",       SCAN_F1},         // Linux console
    {"[[B",       SCAN_F2},         // Linux console
    {"[[C",       SCAN_F3},         // Linux console
    {"[[D",       SCAN_F4},         // Linux console
    {"[[E",       SCAN_F5},         // Linux console
    {"[11~",      SCAN_F1},         // rxvt, old xterm
    {"[12~",      SCAN_F2},         // rxvt, old xterm
    {"[13~",      SCAN_F3},         // rxvt, old xterm
    {"[14~",      SCAN_F4},         // rxvt, old xterm
    {"[15~",      SCAN_F5},         // xterm, rxvt
    {"[17~",      SCAN_F6},         // VT220 and after
    {"[18~",      SCAN_F7},         // VT220 and after
    {"[19~",      SCAN_F8},         // VT220 and after
    {"[20~",      SCAN_F9},         // VT220 and after
    {"[21~",      SCAN_F10},        // VT220 and after
    {"[23~",      SCAN_F11},        // VT220 and after
    {"[24~",      SCAN_F12},        // VT220 and after
    {"q",         16},              // Alt+Q: the PC's top letter row
    {"w",         17},              // Alt+W
    {"e",         18},              // Alt+E
    {"r",         19},              // Alt+R
    {"t",         20},              // Alt+T
    {"y",         21},              // Alt+Y
    {"u",         22},              // Alt+U
    {"i",         23},              // Alt+I
    {"o",         24},              // Alt+O
    {"p",         25},              // Alt+P
    {"a",         30},              // Alt+A: the middle letter row
    {"s",         31},              // Alt+S
    {"d",         32},              // Alt+D
    {"f",         33},              // Alt+F
    {"g",         34},              // Alt+G
    {"h",         35},              // Alt+H
    {"j",         36},              // Alt+J
    {"k",         37},              // Alt+K
    {"l",         38},              // Alt+L
    {"z",         44},              // Alt+Z: the bottom letter row
    {"x",         45},              // Alt+X
    {"c",         46},              // Alt+C
    {"v",         47},              // Alt+V
    {"b",         48},              // Alt+B
    {"n",         49},              // Alt+N
    {"m",         50},              // Alt+M
    {"1",         120},             // Alt+1: the digit row
    {"2",         121},             // Alt+2
    {"3",         122},             // Alt+3
    {"4",         123},             // Alt+4
    {"5",         124},             // Alt+5
    {"6",         125},             // Alt+6
    {"7",         126},             // Alt+7
    {"8",         127},             // Alt+8
    {"9",         128},             // Alt+9
    {"0",         129},             // Alt+0
    {"-",         130},             // Alt+-
    {"=",         131},             // Alt+=
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view s) {
    for (char c : s)
        if (!is_digit(c)) return false;
    return !s.empty();
}

// The sequence with its modifiers removed, as KEY_SEQUENCES spells it, or ""
// when it cannot be a key.  `seq` holds the introducer ([ or O) through the
// final byte, or the one byte of an Alt key.
std::string canonical_form(std::string_view seq) {
    if (seq.size() == 1) {
        const char c = seq[0];
        return std::string(1, c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    if (seq.size() == 3 && seq[0] == '[' && seq[1] == '[') return std::string(seq);
    const char final_byte = seq.back();
    const std::string_view params = seq.substr(1, seq.size() - 2);
    for (char c : params)
        if (!is_digit(c) && c != ';' && c != ':') return "";
    if (seq[0] == 'O') return std::string{'O', final_byte};
    const std::string_view first = params.substr(0, params.find_first_of(";:"));
    if (final_byte == '~' || final_byte == '^' || final_byte == '@' || final_byte == '$') {
        if (first.empty()) return "";
        return "[" + std::string(first) + "~";
    }
    if (!first.empty() && first != "1") return "";
    return std::string{'[', final_byte};
}

int scan_code_of(std::string_view seq) {
    const std::string key = canonical_form(seq);
    for (const KeySequence& k : KEY_SEQUENCES)
        if (k.bytes == key) return k.scan;
    return -1;
}

void emit_extended(int scan, std::vector<int>& out) {
    out.push_back(0);
    out.push_back(scan);
}

}  // namespace

KeyDecoder::KeyDecoder(const KeyOptions& options)
    : quiet_ms_(options.esc_quiet_ms < 1 ? 1 : options.esc_quiet_ms), cp437_input_(options.cp437_input) {}

void KeyDecoder::feed(std::uint8_t byte, std::int64_t now_ms, std::vector<int>& out) {
    tick(now_ms, out);
    last_ms_ = now_ms;
    if (pasting_) ++paste_bytes_;
    // The LF or NUL of a CR LF or CR NUL Enter (in a paste, of a CR LF line
    // end) is part of the CR.
    const bool joins_cr =
        after_cr_ && mode_ == Mode::GROUND &&
        (pasting_ ? byte == LF : (byte == LF || byte == 0) && now_ms - cr_ms_ < quiet_ms_);
    after_cr_ = false;
    if (joins_cr) return;
    switch (mode_) {
    case Mode::GROUND: on_ground(byte, out); break;
    case Mode::UTF8: on_utf8(byte, out); break;
    case Mode::ESCAPE: on_escape(byte, out); break;
    case Mode::CSI:
    case Mode::CSI_BRACKET:
    case Mode::SS3: on_sequence(byte, out); break;
    case Mode::STRING: on_string(byte); break;
    }
}

std::int64_t KeyDecoder::deadline() const {
    return pasting_ || mode_ == Mode::GROUND ? -1 : last_ms_ + quiet_ms_;
}

void KeyDecoder::tick(std::int64_t now_ms, std::vector<int>& out) {
    if (pasting_ || mode_ == Mode::GROUND || now_ms - last_ms_ < quiet_ms_) return;
    // Quiet after an Esc: it was the Esc key.  After Esc and an introducer
    // alone: Alt and that key (Esc O is Alt+O).  Inside a sequence: the rest
    // of it is not coming, and what came is dropped.  Inside a UTF-8
    // character: its bytes were Latin-1.
    switch (mode_) {
    case Mode::ESCAPE: out.push_back(ESC); break;
    case Mode::UTF8: flush_utf8(out); break;
    default:
        if (sequence_.size() == 1) {
            const int scan = scan_code_of(sequence_);
            if (scan >= 0) emit_extended(scan, out);
        }
    }
    mode_ = Mode::GROUND;
}

// Between keys.  An unfinished UTF-8 character is settled before this is
// called, so every byte here starts afresh.
void KeyDecoder::on_ground(std::uint8_t byte, std::vector<int>& out) {
    if (byte == ESC) {
        begin(Mode::ESCAPE, 0);
    } else if (byte < 0x20 || byte == DEL) {
        if (pasting_) {
            on_paste_control(byte, out);
        } else if (byte == 0) {
            emit_extended(SCAN_CTRL_2, out);
        } else if (byte == DEL || byte == BS) {
            out.push_back(BS);
        } else {
            out.push_back(byte);
            after_cr_ = byte == CR;
            cr_ms_ = last_ms_;
        }
    } else if (byte < 0x80 || cp437_input_) {
        put_char(byte, out);
    } else if (utf8_length(byte) > 1) {
        mode_ = Mode::UTF8;
        utf8_bytes_[0] = byte;
        utf8_have_ = 1;
        utf8_length_ = utf8_length(byte);
    } else {
        put_latin1(byte, out);  // a continuation byte, C0, C1, F5-FF
    }
}

// A UTF-8 character gives its code page 437 byte, or nothing when it has
// none.  A byte that cannot continue it (console/cp437.h) shows the bytes so
// far were Latin-1; that byte is then taken afresh.
void KeyDecoder::on_utf8(std::uint8_t byte, std::vector<int>& out) {
    if (!utf8_continues(utf8_bytes_[0], utf8_have_, byte)) {
        flush_utf8(out);
        on_ground(byte, out);
        return;
    }
    utf8_bytes_[utf8_have_++] = byte;
    if (utf8_have_ < utf8_length_) return;
    const char32_t cp = utf8_value(utf8_bytes_, utf8_length_);
    mode_ = Mode::GROUND;
    utf8_have_ = 0;
    put_unicode(cp, out);
}

// After an Esc: [ and O begin the key sequences; ], P, X, ^ and _ begin
// strings; Esc backslash (a string terminator on its own) is swallowed.  Any
// other printable byte is Alt and that key; a control byte means the Esc was
// the Esc key (27, then the byte afresh); a byte above ASCII begins a
// character typed with Alt.  Inside a paste the Esc is dropped and the byte
// taken afresh.
void KeyDecoder::on_escape(std::uint8_t byte, std::vector<int>& out) {
    switch (byte) {
    case '[': begin(Mode::CSI, byte); return;
    case 'O': begin(Mode::SS3, byte); return;
    case ']':
    case 'P':
    case 'X':
    case '^':
    case '_': begin(Mode::STRING, byte); return;
    case '\\': mode_ = Mode::GROUND; return;
    default: break;
    }
    mode_ = Mode::GROUND;
    if (pasting_) {
        on_ground(byte, out);
    } else if (byte < 0x20 || byte == DEL) {
        out.push_back(ESC);
        on_ground(byte, out);
    } else if (byte < 0x80) {
        const int scan = scan_code_of(std::string_view(reinterpret_cast<const char*>(&byte), 1));
        if (scan >= 0) emit_extended(scan, out);
    } else {
        alt_ = true;
        on_ground(byte, out);
    }
}

// Inside Esc [, Esc [ [ or Esc O.  Bytes 0x20-0x3F are parameters and
// intermediates, 0x40-0x7E end the sequence.  rxvt's Shift form, Esc [ digits
// $, ends at the $.  A control or non-ASCII byte cuts the sequence short: what
// came of it is dropped and the byte is taken afresh, so no key is lost.
void KeyDecoder::on_sequence(std::uint8_t byte, std::vector<int>& out) {
    if (byte < 0x20 || byte >= DEL) {
        mode_ = Mode::GROUND;
        on_ground(byte, out);
        return;
    }
    if (mode_ == Mode::CSI && sequence_ == "[" && byte == '[') {
        mode_ = Mode::CSI_BRACKET;
        sequence_.push_back('[');
        return;
    }
    const bool rxvt_shift =
        byte == '$' && mode_ == Mode::CSI && all_digits(std::string_view(sequence_).substr(1));
    if (sequence_.size() < MAX_SEQUENCE)
        sequence_.push_back(static_cast<char>(byte));
    else
        sequence_long_ = true;
    if (mode_ == Mode::CSI_BRACKET || byte >= 0x40 || rxvt_shift) finish_sequence(out);
}

// Inside a string: everything up to BEL or Esc backslash is swallowed.  An Esc
// ends the string and is read as the start of what follows.
void KeyDecoder::on_string(std::uint8_t byte) {
    if (byte == BEL) {
        mode_ = Mode::GROUND;
    } else if (byte == ESC) {
        begin(Mode::ESCAPE, 0);
    } else if (sequence_.size() == 1) {
        sequence_.push_back(static_cast<char>(byte));  // no longer an introducer alone
    }
}

// A control byte inside a paste: a line end or Tab is one blank (the LF of a
// CR LF is joined to its CR before this), anything else is dropped.
void KeyDecoder::on_paste_control(std::uint8_t byte, std::vector<int>& out) {
    if (byte == CR || byte == LF || byte == TAB) put_char(' ', out);
    after_cr_ = byte == CR;
}

void KeyDecoder::begin(Mode mode, std::uint8_t intro) {
    mode_ = mode;
    sequence_.clear();
    if (intro != 0) sequence_.push_back(static_cast<char>(intro));
    sequence_long_ = false;
}

// A complete sequence: a key, the start or end of a paste, or nothing.
// Inside a paste only its end counts.
void KeyDecoder::finish_sequence(std::vector<int>& out) {
    mode_ = Mode::GROUND;
    if (sequence_long_) return;
    if (sequence_ == "[201~") {
        pasting_ = false;
        return;
    }
    if (pasting_) return;
    if (sequence_ == "[200~") {
        pasting_ = true;
        paste_bytes_ = 0;
        return;
    }
    if (reports_ && put_report(out)) return;
    const int scan = scan_code_of(sequence_);
    if (scan >= 0) emit_extended(scan, out);
}

// Every character read ends here, `code` its code page 437 byte or -1 when it
// has none.  One typed with Alt gives nothing; one pasted is flagged, and
// dropped past the paste's limit or without a glyph.
void KeyDecoder::put_char(int code, std::vector<int>& out) {
    if (alt_) {
        alt_ = false;
        return;
    }
    if (code < 0) {
        if (!pasting_) out.push_back(KEY_NO_GLYPH);
        return;
    }
    if (!pasting_) {
        out.push_back(code);
    } else if (paste_bytes_ <= PASTE_LIMIT) {
        out.push_back(code | KEY_PASTED);
    }
}

// Esc [ row ; column R, both numbers at least 1: one KEY_REPORT code (each
// number cut to REPORT_MAX).  False for any other sequence.
bool KeyDecoder::put_report(std::vector<int>& out) const {
    const std::string_view s(sequence_);
    if (s.size() < 5 || s.back() != 'R') return false;
    const std::size_t semi = s.find(';');
    if (semi == std::string_view::npos) return false;
    const std::string_view row = s.substr(1, semi - 1);
    const std::string_view col = s.substr(semi + 1, s.size() - semi - 2);
    if (!all_digits(row) || !all_digits(col)) return false;
    const auto number = [](std::string_view digits) {
        int n = 0;
        for (const char c : digits) n = std::min(REPORT_MAX, n * 10 + (c - '0'));
        return n;
    };
    const int r = number(row);
    const int c = number(col);
    if (r < 1 || c < 1) return false;
    out.push_back(KEY_REPORT | r << 12 | c);
    return true;
}

void KeyDecoder::put_latin1(std::uint8_t byte, std::vector<int>& out) { put_unicode(byte, out); }

void KeyDecoder::put_unicode(char32_t character, std::vector<int>& out) {
    const int code = cp437_from_unicode(character);
    if (code < 0 && !pasting_ && !alt_) no_glyph_ = character;
    put_char(code, out);
}

// The bytes of an unfinished UTF-8 character, each as Latin-1.
void KeyDecoder::flush_utf8(std::vector<int>& out) {
    mode_ = Mode::GROUND;
    const int have = utf8_have_;
    utf8_have_ = 0;
    for (int i = 0; i < have; ++i) put_latin1(utf8_bytes_[i], out);
}
