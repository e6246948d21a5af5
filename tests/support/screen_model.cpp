#include "support/screen_model.h"

#include <algorithm>

#include "console/cp437.h"

bool looks_same(const ModelCell& got, const ModelCell& want) {
    if (got.glyph != want.glyph || got.bg != want.bg) return false;
    return want.glyph == U' ' || (got.fg == want.fg && got.blink == want.blink);
}

ScreenModel::ScreenModel(int cols_, int rows_, ModelOptions options_)
    : cols(cols_), rows(rows_), options(options_), cells_(static_cast<std::size_t>(cols_ * rows_)) {}

std::string ScreenModel::text(int x0, int y0, int n) const {
    std::string out;
    for (int i = 0; i < n; ++i) append_utf8(out, at(x0 + i, y0).glyph);
    return out;
}

void ScreenModel::fault(const std::string& what) {
    if (faults.size() < 20) faults.push_back(what + " at " + std::to_string(x) + "," + std::to_string(y));
}

bool ScreenModel::relative_allowed(const char* what) {
    if (wrap_pending) fault(std::string(what) + " with a wrap pending");
    else if (wrapped) fault(std::string(what) + " after an automatic wrap");
    else return true;
    return false;
}

void ScreenModel::feed(std::string_view bytes) {
    for (const char b : bytes) {
        pending_ += b;
        const auto first = static_cast<unsigned char>(pending_[0]);
        if (first == 0x1b) {
            if (pending_.size() == 1) continue;
            if (pending_[1] != '[') {
                fault("escape other than CSI");
                pending_.clear();
                continue;
            }
            const auto last = static_cast<unsigned char>(pending_.back());
            if (pending_.size() > 2 && last >= 0x40 && last <= 0x7e) {
                sequence();
                pending_.clear();
            } else if (pending_.size() > 32) {
                fault("overlong CSI");
                pending_.clear();
            }
            continue;
        }
        if (!options.utf8) {
            pending_.clear();
            if (first < 0x20) control(first);
            else if (first == 0x7f) fault("DEL written");
            else print(CP437[first]);
            continue;
        }
        std::size_t pos = 0;
        char32_t cp = 0;
        const std::size_t need = first < 0x80 ? 1 : first >= 0xf0 ? 4 : first >= 0xe0 ? 3 : 2;
        if (pending_.size() < need) continue;
        if (!next_utf8(pending_, &pos, &cp)) {
            fault("invalid UTF-8");
            pending_.clear();
            continue;
        }
        pending_.clear();
        if (cp < 0x20 || cp == 0x7f) control(cp);
        else if (cp >= 0x80 && cp <= 0x9f) fault("C1 control code written");
        else print(cp);
    }
}

void ScreenModel::control(char32_t c) {
    switch (c) {
    case '\r':
        if (wrapped) fault("CR after an automatic wrap");
        x = 1;
        wrap_pending = false;
        return;
    case '\n':
        if (!relative_allowed("LF")) return;
        if (y == rows) fault("scrolled by LF");
        else ++y;
        return;
    case '\b':
        if (!relative_allowed("BS")) return;
        if (x > 1) --x;
        return;
    case '\a':
        ++bells;
        return;
    default:
        fault("control code " + std::to_string(static_cast<int>(c)) + " written");
    }
}

void ScreenModel::erase(int from, int to) {
    const ModelCell blank{U' ', fg, bg, false};
    std::fill(cells_.begin() + from, cells_.begin() + to, blank);
}

void ScreenModel::sequence() {
    const std::string body = pending_.substr(2, pending_.size() - 3);
    const char final = pending_.back();
    std::string intermediates;
    bool private_marker = false;
    std::vector<int> params;
    std::string number;
    bool any = false;
    for (const char c : body) {
        if (c == '?' && !any) {
            private_marker = true;
        } else if (c >= '0' && c <= '9') {
            number += c;
            any = true;
        } else if (c == ';') {
            params.push_back(number.empty() ? 0 : std::stoi(number));
            number.clear();
            any = true;
        } else if (c >= 0x20 && c <= 0x2f) {
            intermediates += c;
        } else {
            fault("unexpected byte in CSI");
            return;
        }
    }
    if (any || !number.empty()) params.push_back(number.empty() ? 0 : std::stoi(number));
    const int p0 = params.empty() ? 0 : params[0];
    const int p1 = p0 == 0 ? 1 : p0;

    if (private_marker && params == std::vector<int>{2004} && (final == 'h' || final == 'l')) {
        bracketed_paste = final == 'h';
        return;
    }
    if (!private_marker && final == 't' && params.size() == 3 && params[0] == 8) {
        ++resize_requests;
        return;
    }
    if (private_marker) {
        if (params == std::vector<int>{25} && (final == 'h' || final == 'l')) {
            cursor_visible = final == 'h';
        } else if (params == std::vector<int>{7} && (final == 'h' || final == 'l')) {
            if (options.honours_decawm) autowrap = final == 'h';
            if (!autowrap) wrap_pending = false;
        } else {
            fault("unknown private sequence " + body + final);
        }
        return;
    }
    if (intermediates == " " && final == 'q') {
        cursor_shape = p0;
        return;
    }
    if (!intermediates.empty()) {
        fault("unknown sequence " + body + final);
        return;
    }
    const int here = (y - 1) * cols + (x - 1);
    switch (final) {
    case 'H': {
        const int r = params.size() > 0 && params[0] > 0 ? params[0] : 1;
        const int c = params.size() > 1 && params[1] > 0 ? params[1] : 1;
        y = std::min(r, rows);
        x = std::min(c, cols);
        wrapped = false;
        break;
    }
    case 'A':
        if (relative_allowed("CUU")) y = std::max(1, y - p1);
        break;
    case 'B':
        if (relative_allowed("CUD")) y = std::min(rows, y + p1);
        break;
    case 'C':
        if (relative_allowed("CUF")) x = std::min(cols, x + p1);
        break;
    case 'D':
        if (relative_allowed("CUB")) x = std::max(1, x - p1);
        break;
    case 'G':
        if (relative_allowed("CHA")) x = std::min(p1, cols);
        break;
    case 'J':
        if (p0 > 2) fault("unknown ED " + std::to_string(p0));
        else if (p0 != 2 && !relative_allowed("ED")) return;
        else erase(p0 == 0 ? here : 0, p0 == 1 ? here + 1 : cols * rows);
        if (p0 == 2 && options.immediate_wrap) x = y = 1;  // as ANSI.SYS does
        break;
    case 'K':
        if (p0 > 2) fault("unknown EL " + std::to_string(p0));
        else if (relative_allowed("EL"))
            erase(p0 == 0 ? here : here - (x - 1), p0 == 1 ? here + 1 : here - (x - 1) + cols);
        break;
    case 'X':
        if (relative_allowed("ECH")) erase(here, here + std::min(p1, cols - x + 1));
        break;
    case 'b':
        if (last_ == 0) {
            fault("REP with nothing written before");
            return;
        }
        for (int i = 0; i < p1; ++i) print(last_);
        return;
    case 'm':
        sgr(params);
        return;
    default:
        fault(std::string("unknown sequence ") + body + final);
        return;
    }
    wrap_pending = false;
}

void ScreenModel::sgr(const std::vector<int>& params) {
    auto reset = [&] {
        fg = 39;
        bg = 49;
        bold = false;
        blink = false;
    };
    if (params.empty()) reset();
    for (const int p : params) {
        if (p == 0) reset();
        else if (p == 1) bold = true;
        else if (p == 5) blink = true;
        else if (p == 25) blink = false;
        else if ((p >= 30 && p <= 37) || (p >= 90 && p <= 97) || p == 39) fg = p;
        else if ((p >= 40 && p <= 47) || p == 49) bg = p;
        else fault("unknown SGR " + std::to_string(p));
    }
}

void ScreenModel::print(char32_t c) {
    if (wrap_pending || wrapped) fault("glyph written on past the last column");
    if (wrap_pending) {
        wrap_pending = false;
        x = 1;
        if (y == rows) fault("scrolled by auto-wrap");
        else ++y;
    }
    const int shown_fg = bold && fg >= 30 && fg <= 37 ? fg + 60 : fg;
    cells_[(y - 1) * cols + (x - 1)] = ModelCell{c, shown_fg, bg, blink};
    last_ = c;
    ++glyphs;
    if (x < cols) {
        ++x;
    } else if (autowrap && options.immediate_wrap) {
        x = 1;
        wrapped = true;
        if (y == rows) fault("scrolled by auto-wrap");
        else ++y;
    } else if (autowrap) {
        wrap_pending = true;
    }
}

ModelCell expected_cell(std::uint8_t ch, std::uint8_t attr, bool utf8) {
    // PC colour number -> ANSI colour number: blue and red, cyan and brown swap.
    static const int ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    const int fg = attr & 0x0f;
    // A code page 437 terminal cannot be sent a control code as a glyph.
    const std::uint8_t sent = utf8 ? ch : ch == 0 ? 0x20 : (ch < 0x20 || ch == 0x7f) ? '?' : ch;
    return ModelCell{CP437[sent], fg < 8 ? 30 + ansi[fg] : 90 + ansi[fg - 8], 40 + ansi[(attr >> 4) & 7],
                     (attr & 0x80) != 0};
}
