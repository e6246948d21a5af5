// Fuzz target for the key decoder (libFuzzer).
//
// The input's first byte chooses the options (the quiet, and code page 437
// or UTF-8 input); of the rest, the first half is the bytes fed and the
// second half gives the time that passes before each of them (and whether
// the reader ticks first), so bursts, torn sequences, pastes and quiet gaps
// around the quiet all occur.  The output rules checked:
// - every code is 0-255, or a code 1-255 with KEY_PASTED set;
// - every unflagged 0 is followed at once by a known scan code (an extended
//   key, Ctrl-2 or an Alt key);
// - one byte gives at most five codes (an unfinished UTF-8 character's three
//   bytes as Latin-1, then 0 and 3 for NUL);
// - a tick gives nothing, a single 27, an Alt key, or at most three Latin-1
//   characters, none of them flagged;
// - whatever is pending waits exactly the quiet from the last byte, and after
//   a final tick far in the future nothing is pending;
// - a byte below 0x80 fed between keys outside a paste gives its own code,
//   and printable ASCII fed after a quiet gap outside a paste comes out as
//   itself, after what the quiet settled.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "console/keys.h"

namespace {

void require(bool ok, const char* rule) {
    if (ok) return;
    std::fprintf(stderr, "key decoder broke a rule: %s\n", rule);
    std::abort();
}

// The PC's Alt scan codes: the three letter rows, then the digit row with -
// and =.
bool alt_scan_code(int c) {
    return (c >= 16 && c <= 25) || (c >= 30 && c <= 38) || (c >= 44 && c <= 50) ||
           (c >= 120 && c <= 131);
}

bool known_scan_code(int c) {
    constexpr int SCAN_CODES[] = {
        SCAN_CTRL_2, SCAN_F1,  SCAN_F2,   SCAN_F3,    SCAN_F4,   SCAN_F5,    SCAN_F6,     SCAN_F7,
        SCAN_F8,     SCAN_F9,  SCAN_F10,  SCAN_F11,   SCAN_F12,  SCAN_HOME,  SCAN_UP,     SCAN_PGUP,
        SCAN_LEFT,   SCAN_RIGHT, SCAN_END, SCAN_DOWN, SCAN_PGDN, SCAN_INSERT, SCAN_DELETE,
    };
    for (int s : SCAN_CODES)
        if (c == s) return true;
    return alt_scan_code(c);
}

bool is_pasted(int c) { return (c & ~0xFF) == KEY_PASTED; }

// The quiets a local terminal and slower links use, and the extremes.
constexpr std::int64_t QUIETS[] = {1, 10, ESC_DELAY_MS, 60, 250, 300};

// Milliseconds before a byte: mostly none (one read), some around the quiet,
// some long gaps.
std::int64_t time_step(std::uint8_t d, std::int64_t quiet) {
    if (d < 128) return 0;
    if (d < 192) return (d - 128) * quiet / 32;  // 0 to twice the quiet
    return (d - 192) * quiet / 4 + 1;             // up to 16 times the quiet
}

// The code a byte below 0x80, other than Esc, gives between keys.
std::vector<int> own_codes(std::uint8_t b) {
    if (b == 0) return {0, SCAN_CTRL_2};
    if (b == 0x7F || b == 0x08) return {8};
    return {b};
}

bool printable(std::uint8_t b) { return b >= 0x20 && b <= 0x7E; }

// What the quiet can settle: a 27, an Alt key, or the bytes of an
// unfinished UTF-8 character as Latin-1 characters (KEY_NO_GLYPH for one
// that code page 437 lacks).
bool settled_by_quiet(const int* codes, std::size_t n) {
    if (n == 0) return true;
    if (n == 1 && codes[0] == 27) return true;
    if (n == 2 && codes[0] == 0) return alt_scan_code(codes[1]);
    if (n > 3) return false;
    for (std::size_t i = 0; i < n; ++i)
        if ((codes[i] <= 0 || codes[i] > 255) && codes[i] != KEY_NO_GLYPH) return false;
    return true;
}

void check_stream(const std::vector<int>& codes) {
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const int c = codes[i];
        require((c >= 0 && c <= 255) || c == KEY_NO_GLYPH || (is_pasted(c) && (c & 0xFF) != 0),
                "code out of range");
        if (c != 0) continue;
        require(i + 1 < codes.size(), "0 at the end of the output");
        require(known_scan_code(codes[i + 1]), "0 followed by an unknown scan code");
        ++i;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const KeyOptions options{
        .esc_quiet_ms = QUIETS[(data[0] >> 1) % (sizeof QUIETS / sizeof QUIETS[0])],
        .cp437_input = (data[0] & 1) != 0,
    };
    const std::int64_t quiet = options.esc_quiet_ms;
    ++data;
    --size;
    const std::size_t n = (size + 1) / 2;
    KeyDecoder decoder(options);
    std::vector<int> all;
    std::vector<int> out;
    std::int64_t now = 0;
    std::int64_t last_feed = 0;
    bool between_keys = true;  // known to be between keys, outside a paste
    bool outside_paste = true;  // known to be outside a paste

    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t step_byte = n + i < size ? data[n + i] : 0;
        const std::int64_t step = time_step(step_byte, quiet);
        now += step;
        if (step > 0 && (step_byte & 1) != 0) {
            out.clear();
            decoder.tick(now, out);
            require(settled_by_quiet(out.data(), out.size()), "a tick gave more than the quiet settles");
            all.insert(all.end(), out.begin(), out.end());
        }

        const std::uint8_t b = data[i];
        const bool quiet_gap = i == 0 || now - last_feed >= quiet;
        out.clear();
        decoder.feed(b, now, out);
        require(out.size() <= 5, "one byte gave more than five codes");

        bool any_pasted = false;
        for (int c : out) any_pasted = any_pasted || is_pasted(c);
        if (between_keys && b < 0x80 && b != 0x1B)
            require(out == own_codes(b), "a byte between keys did not give its own code");
        if (outside_paste && quiet_gap && printable(b)) {
            const bool ends_with_b = !out.empty() && out.back() == b;
            require(ends_with_b && settled_by_quiet(out.data(), out.size() - 1),
                    "printable ASCII after a quiet gap did not come out as itself");
        }
        // A paste gives only flagged codes, and the byte that begins or ends
        // one gives none; so unflagged codes show the decoder is outside a
        // paste, and a byte that gives nothing may have begun one.
        if (any_pasted)
            outside_paste = false;
        else if (!out.empty())
            outside_paste = true;
        else if (b == '~')
            outside_paste = false;
        // A byte below 0x80 other than Esc and CR that gives unflagged codes
        // leaves the decoder between keys.
        between_keys = b < 0x80 && b != 0x1B && b != '\r' && !out.empty() && !any_pasted;

        const std::int64_t due = decoder.deadline();
        require(due == -1 || due == now + quiet, "pending for other than the quiet");
        last_feed = now;
        all.insert(all.end(), out.begin(), out.end());
    }

    out.clear();
    decoder.tick(now + 1'000'000, out);
    require(settled_by_quiet(out.data(), out.size()), "the final tick gave more than the quiet settles");
    require(decoder.deadline() == -1, "something pending after the final tick");
    all.insert(all.end(), out.begin(), out.end());
    check_stream(all);
    return 0;
}
