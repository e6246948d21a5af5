// A small model of a terminal, for checking what the renderer and the real
// terminal send.
//
// It knows only the sequences this program may send: CUP, CUU, CUD, CUF, CUB,
// CHA, CR, LF, BS, BEL, ED and EL (0, 1, 2), ECH, REP, SGR (0, 1, 5, 25,
// 30-37, 39, 40-47, 49, 90-97), DECTCEM, DECAWM and DECSCUSR, and text in UTF-8 or in
// code page 437 (one byte a glyph).  Erasing fills with blanks in the current
// background, as xterm and tmux do (BCE).  SGR 1 makes the foregrounds 30-37
// the bright ones, as ANSI-BBS terminals show it.
//
// Auto-wrap is either delayed, as on a VT100 (writing the last column leaves a
// pending wrap that the next glyph carries out), or immediate, as on BBS
// terminals (the cursor goes to the next row as soon as the last column is
// written); such a BBS terminal also homes the cursor on ED 2, as ANSI.SYS
// does.  Anything else is recorded as a fault: an unknown sequence, a
// control code where a glyph should be, a relative move or an erase while a
// wrap is pending or after an immediate wrap (until CUP sets the position),
// a scroll, REP with nothing written before.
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

// A cell shows what `want` asks: the same glyph, and for a blank the same
// background (a blank's foreground and blink cannot be seen), else the same
// colours and blink.
bool looks_same(const ModelCell& got, const ModelCell& want);

struct ModelOptions {
    bool utf8 = true;            // text in UTF-8; else code page 437 bytes
    bool immediate_wrap = false; // wraps as soon as the last column is written
    bool honours_decawm = true;  // CSI ? 7 l turns wrap off; else it is ignored
};

class ScreenModel {
public:
    ScreenModel(int cols, int rows, ModelOptions options = {});

    // Interprets `bytes`; a sequence torn between calls is carried over.
    void feed(std::string_view bytes);

    const ModelCell& at(int x, int y) const { return cells_[(y - 1) * cols + (x - 1)]; }
    // Columns x..x+n-1 of row y as UTF-8.
    std::string text(int x, int y, int n) const;
    std::string row(int y) const { return text(1, y, cols); }

    const int cols;
    const int rows;
    const ModelOptions options;
    int x = 1;
    int y = 1;
    bool wrap_pending = false;  // delayed wrap: the last column was written
    bool wrapped = false;       // immediate wrap happened; CUP not sent since
    bool autowrap = true;       // DECAWM as it takes effect
    bool cursor_visible = true;
    int cursor_shape = 0;  // last DECSCUSR parameter; 0: the terminal's own
    int bells = 0;
    int glyphs = 0;        // characters written since the model was made (REP included)
    int fg = 39;
    int bg = 49;
    bool bold = false;
    bool blink = false;
    bool bracketed_paste = false;  // CSI ? 2004 h / l as last sent
    int resize_requests = 0;       // CSI 8 ; rows ; cols t
    std::vector<std::string> faults;

private:
    void control(char32_t c);
    void sequence();
    void sgr(const std::vector<int>& params);
    void print(char32_t c);
    void erase(int from, int to);  // cells from..to-1 of the screen, in cell order
    bool relative_allowed(const char* what);
    void fault(const std::string& what);

    std::vector<ModelCell> cells_;
    std::string pending_;  // an unfinished UTF-8 character or escape sequence
    char32_t last_ = 0;    // the last glyph written, for REP; 0: none yet
};

// The SGR colours a PC attribute should show as, worked out independently of
// the program's own tables; `utf8` false: the glyph a code page 437 terminal
// shows for the byte sent.
ModelCell expected_cell(std::uint8_t ch, std::uint8_t attr, bool utf8 = true);
