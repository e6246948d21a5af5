#include "screen_model.h"

#include <algorithm>

#include "console/cp437.h"

ScreenModel::ScreenModel(int cols_, int rows_)
    : cols(cols_), rows(rows_), cells_(static_cast<std::size_t>(cols_ * rows_)) {}

std::string ScreenModel::text(int x0, int y0, int n) const {
    std::string out;
    for (int i = 0; i < n; ++i) append_utf8(out, at(x0 + i, y0).glyph);
    return out;
}

void ScreenModel::fault(const std::string& what) {
    if (faults.size() < 20) faults.push_back(what + " at " + std::to_string(x) + "," + std::to_string(y));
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
        x = 1;
        wrap_pending = false;
        return;
    case '\n':
        if (wrap_pending) fault("LF with a wrap pending");
        if (y == rows) fault("scrolled by LF");
        else ++y;
        return;
    case '\b':
        if (wrap_pending) fault("BS with a wrap pending");
        if (x > 1) --x;
        return;
    case '\a':
        ++bells;
        return;
    default:
        fault("control code " + std::to_string(static_cast<int>(c)) + " written");
    }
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
    const int p1 = params.empty() || params[0] == 0 ? 1 : params[0];
    const bool relative = final == 'A' || final == 'B' || final == 'C' || final == 'D';
    if (relative && wrap_pending) fault("relative move with a wrap pending");

    if (private_marker && params == std::vector<int>{2004} && (final == 'h' || final == 'l')) {
        bracketed_paste = final == 'h';
        return;
    }
    if (!private_marker && final == 't' && params.size() == 3 && params[0] == 8) {
        ++resize_requests;
        return;
    }
    if (private_marker) {
        if (final == 'h' && params == std::vector<int>{25}) cursor_visible = true;
        else if (final == 'l' && params == std::vector<int>{25}) cursor_visible = false;
        else fault("unknown private sequence " + body + final);
        return;
    }
    if (intermediates == " " && final == 'q') {
        cursor_shape = params.empty() ? 0 : params[0];
        return;
    }
    if (!intermediates.empty()) {
        fault("unknown sequence " + body + final);
        return;
    }
    switch (final) {
    case 'H': {
        const int r = params.size() > 0 && params[0] > 0 ? params[0] : 1;
        const int c = params.size() > 1 && params[1] > 0 ? params[1] : 1;
        y = std::min(r, rows);
        x = std::min(c, cols);
        break;
    }
    case 'A': y = std::max(1, y - p1); break;
    case 'B': y = std::min(rows, y + p1); break;
    case 'C': x = std::min(cols, x + p1); break;
    case 'D': x = std::max(1, x - p1); break;
    case 'J':
        if (params != std::vector<int>{2}) fault("ED other than 2");
        std::fill(cells_.begin(), cells_.end(), ModelCell{U' ', fg, bg, false});
        break;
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
    if (params.empty()) {
        fg = 39;
        bg = 49;
        blink = false;
    }
    for (const int p : params) {
        if (p == 0) {
            fg = 39;
            bg = 49;
            blink = false;
        } else if (p == 5) {
            blink = true;
        } else if (p == 25) {
            blink = false;
        } else if ((p >= 30 && p <= 37) || (p >= 90 && p <= 97) || p == 39) {
            fg = p;
        } else if ((p >= 40 && p <= 47) || p == 49) {
            bg = p;
        } else {
            fault("unknown SGR " + std::to_string(p));
        }
    }
}

void ScreenModel::print(char32_t c) {
    if (wrap_pending) {
        wrap_pending = false;
        x = 1;
        if (y == rows) fault("scrolled by auto-wrap");
        else ++y;
    }
    cells_[(y - 1) * cols + (x - 1)] = ModelCell{c, fg, bg, blink};
    ++glyphs;
    if (x == cols) wrap_pending = true;
    else ++x;
}

ModelCell expected_cell(std::uint8_t ch, std::uint8_t attr) {
    // PC colour number -> ANSI colour number: blue and red, cyan and brown swap.
    static const int ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    const int fg = attr & 0x0f;
    return ModelCell{CP437[ch], fg < 8 ? 30 + ansi[fg] : 90 + ansi[fg - 8], 40 + ansi[(attr >> 4) & 7],
                     (attr & 0x80) != 0};
}
