// A small model of an ECMA-48/xterm terminal, for checking what the renderer
// and the real terminal send.
//
// It knows only the sequences this program may send: CUP, CUU, CUD, CUF, CUB,
// CR, LF, BS, BEL, ED 2, SGR (0, 5, 25, 30-37, 39, 40-47, 49, 90-97),
// DECTCEM and DECSCUSR, and UTF-8 text.  Auto-wrap is delayed as on a VT100:
// writing the last column leaves a pending wrap that the next character
// carries out.  Anything else, a control code where a character should be, a
// relative move while a wrap is pending, or a scroll is recorded as a fault.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ModelCell {
    char32_t glyph = U' ';
    int fg = 39;  // SGR foreground: 30-37, 90-97, 39 (the terminal's default)
    int bg = 49;  // SGR background: 40-47, 49
    bool blink = false;
};

class ScreenModel {
public:
    ScreenModel(int cols, int rows);

    // Interprets `bytes`; a sequence torn between calls is carried over.
    void feed(std::string_view bytes);

    const ModelCell& at(int x, int y) const { return cells_[(y - 1) * cols + (x - 1)]; }
    // Columns x..x+n-1 of row y as UTF-8.
    std::string text(int x, int y, int n) const;
    std::string row(int y) const { return text(1, y, cols); }

    const int cols;
    const int rows;
    int x = 1;
    int y = 1;
    bool wrap_pending = false;
    bool cursor_visible = true;
    int cursor_shape = 0;  // last DECSCUSR parameter; 0: the terminal's own
    int bells = 0;
    int glyphs = 0;        // characters written since the model was made
    int fg = 39;
    int bg = 49;
    bool blink = false;
    bool bracketed_paste = false;  // CSI ? 2004 h / l as last sent
    int resize_requests = 0;       // CSI 8 ; rows ; cols t
    std::vector<std::string> faults;

private:
    void control(char32_t c);
    void sequence();
    void sgr(const std::vector<int>& params);
    void print(char32_t c);
    void fault(const std::string& what);

    std::vector<ModelCell> cells_;
    std::string pending_;  // an unfinished UTF-8 character or escape sequence
};

// The SGR colours a PC attribute should show as, worked out independently of
// the program's own tables.
ModelCell expected_cell(std::uint8_t ch, std::uint8_t attr);
