#include "console/keys.h"

#include <string_view>

#include "console/cp437.h"

namespace {

constexpr std::uint8_t ESC = 0x1B;
constexpr std::uint8_t BEL = 0x07;
constexpr std::uint8_t BS = 0x08;
constexpr std::uint8_t DEL = 0x7F;

// Longest escape sequence kept for the look-up; every key's is far shorter.
constexpr std::size_t MAX_SEQUENCE = 16;

// The extended keys' escape sequences, written as the bytes after the Esc.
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
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view s) {
    for (char c : s)
        if (!is_digit(c)) return false;
    return !s.empty();
}

// The sequence with its modifiers removed, as KEY_SEQUENCES spells it, or ""
// when it cannot be a key.  `seq` holds the introducer ([ or O) through the
// final byte.
std::string canonical_form(std::string_view seq) {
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

void KeyDecoder::feed(std::uint8_t byte, std::int64_t now_ms, std::vector<int>& out) {
    tick(now_ms, out);
    last_ms_ = now_ms;
    switch (mode_) {
    case Mode::ground: on_ground(byte, out); break;
    case Mode::utf8: on_utf8(byte, out); break;
    case Mode::escape: on_escape(byte, out); break;
    case Mode::csi:
    case Mode::csi_bracket:
    case Mode::ss3: on_sequence(byte, out); break;
    case Mode::string: on_string(byte); break;
    }
}

bool KeyDecoder::in_escape() const { return mode_ != Mode::ground && mode_ != Mode::utf8; }

std::int64_t KeyDecoder::deadline() const { return in_escape() ? last_ms_ + ESC_DELAY_MS : -1; }

void KeyDecoder::tick(std::int64_t now_ms, std::vector<int>& out) {
    if (!in_escape() || now_ms - last_ms_ < ESC_DELAY_MS) return;
    // Quiet after an Esc: it was the Esc key.  Quiet inside a sequence: the
    // rest of it is not coming, and what came is dropped.
    if (mode_ == Mode::escape) out.push_back(ESC);
    mode_ = Mode::ground;
}

// Between keys.  An incomplete UTF-8 character left by an invalid byte is
// dropped before this is called, so every byte here starts afresh.
void KeyDecoder::on_ground(std::uint8_t byte, std::vector<int>& out) {
    if (byte == ESC) {
        begin(Mode::escape, 0);
    } else if (byte == 0) {
        emit_extended(SCAN_CTRL_2, out);
    } else if (byte == DEL || byte == BS) {
        out.push_back(BS);
    } else if (byte < 0x80) {
        out.push_back(byte);
    } else if (byte >= 0xC2 && byte <= 0xDF) {
        mode_ = Mode::utf8;
        code_point_ = byte & 0x1F;
        utf8_left_ = 1;
        utf8_least_ = 0x80;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        mode_ = Mode::utf8;
        code_point_ = byte & 0x0F;
        utf8_left_ = 2;
        utf8_least_ = 0x800;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        mode_ = Mode::utf8;
        code_point_ = byte & 0x07;
        utf8_left_ = 3;
        utf8_least_ = 0x10000;
    }
    // Any other byte (a stray continuation byte, C0, C1, F5-FF) gives nothing.
}

// A UTF-8 character gives its code page 437 byte, or nothing when it has
// none or is malformed (overlong, a surrogate, beyond U+10FFFF).  A byte that
// is no continuation byte ends the character unfinished and is taken afresh.
void KeyDecoder::on_utf8(std::uint8_t byte, std::vector<int>& out) {
    if ((byte & 0xC0) != 0x80) {
        mode_ = Mode::ground;
        on_ground(byte, out);
        return;
    }
    code_point_ = (code_point_ << 6) | (byte & 0x3F);
    if (--utf8_left_ > 0) return;
    mode_ = Mode::ground;
    const char32_t cp = code_point_;
    if (cp < utf8_least_ || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return;
    const int code = cp437_from_unicode(cp);
    if (code >= 0) out.push_back(code);
}

// After an Esc: [ and O begin the key sequences; ], P, X, ^ and _ begin
// strings; Esc backslash (a string terminator on its own) is swallowed.  Any
// other byte means the Esc was the Esc key (Alt and a key sends Esc and that
// key): 27, then the byte taken afresh.
void KeyDecoder::on_escape(std::uint8_t byte, std::vector<int>& out) {
    switch (byte) {
    case '[': begin(Mode::csi, '['); return;
    case 'O': begin(Mode::ss3, 'O'); return;
    case ']':
    case 'P':
    case 'X':
    case '^':
    case '_': begin(Mode::string, 0); return;
    case '\\': mode_ = Mode::ground; return;
    default:
        out.push_back(ESC);
        mode_ = Mode::ground;
        on_ground(byte, out);
    }
}

// Inside Esc [, Esc [ [ or Esc O.  Bytes 0x20-0x3F are parameters and
// intermediates, 0x40-0x7E end the sequence.  rxvt's Shift form, Esc [ digits
// $, ends at the $.  A control or non-ASCII byte cuts the sequence short: what
// came of it is dropped and the byte is taken afresh, so no key is lost.
void KeyDecoder::on_sequence(std::uint8_t byte, std::vector<int>& out) {
    if (byte < 0x20 || byte >= DEL) {
        mode_ = Mode::ground;
        on_ground(byte, out);
        return;
    }
    if (mode_ == Mode::csi && sequence_ == "[" && byte == '[') {
        mode_ = Mode::csi_bracket;
        sequence_.push_back('[');
        return;
    }
    const bool rxvt_shift =
        byte == '$' && mode_ == Mode::csi && all_digits(std::string_view(sequence_).substr(1));
    if (sequence_.size() < MAX_SEQUENCE)
        sequence_.push_back(static_cast<char>(byte));
    else
        sequence_long_ = true;
    if (mode_ == Mode::csi_bracket || byte >= 0x40 || rxvt_shift) finish_sequence(out);
}

// Inside a string: everything up to BEL or Esc backslash is swallowed.  An Esc
// ends the string and is read as the start of what follows.
void KeyDecoder::on_string(std::uint8_t byte) {
    if (byte == BEL) mode_ = Mode::ground;
    if (byte == ESC) begin(Mode::escape, 0);
}

void KeyDecoder::begin(Mode mode, char intro) {
    mode_ = mode;
    sequence_.clear();
    if (intro != 0) sequence_.push_back(intro);
    sequence_long_ = false;
}

void KeyDecoder::finish_sequence(std::vector<int>& out) {
    mode_ = Mode::ground;
    if (sequence_long_) return;
    const int scan = scan_code_of(sequence_);
    if (scan >= 0) emit_extended(scan, out);
}
