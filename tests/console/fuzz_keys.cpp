// Fuzz target for the key decoder (libFuzzer).
//
// The input's first half is the bytes fed; its second half gives the time
// that passes before each of them (and whether the reader ticks first), so
// bursts, torn sequences and quiet gaps around the Esc delay all occur.
// The output rules checked:
// - every code is 0-255, and every 0 is followed at once by a known scan code;
// - one byte gives at most three codes (a settled Esc, then 0 and 3 for NUL);
// - a tick gives nothing or a single 27;
// - whatever is pending waits at most ESC_DELAY_MS from the last byte, and
//   after a final tick far in the future nothing is pending;
// - a byte below 0x80 fed between keys gives its own code (printable ASCII
//   as itself), and so does printable ASCII fed after a quiet gap (after a
//   27 if an Esc was waiting).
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

bool known_scan_code(int c) {
    constexpr int SCAN_CODES[] = {
        SCAN_CTRL_2, SCAN_F1,  SCAN_F2,   SCAN_F3,    SCAN_F4,   SCAN_F5,    SCAN_F6,     SCAN_F7,
        SCAN_F8,     SCAN_F9,  SCAN_F10,  SCAN_F11,   SCAN_F12,  SCAN_HOME,  SCAN_UP,     SCAN_PGUP,
        SCAN_LEFT,   SCAN_RIGHT, SCAN_END, SCAN_DOWN, SCAN_PGDN, SCAN_INSERT, SCAN_DELETE,
    };
    for (int s : SCAN_CODES)
        if (c == s) return true;
    return false;
}

// Milliseconds before a byte: mostly none (one read), some around the Esc
// delay, some long gaps.
std::int64_t time_step(std::uint8_t d) {
    if (d < 128) return 0;
    if (d < 192) return d - 128;  // 0-63
    return (d - 192) * 32;        // 0-2016
}

// The code a byte below 0x80, other than Esc, gives between keys.
std::vector<int> own_codes(std::uint8_t b) {
    if (b == 0) return {0, SCAN_CTRL_2};
    if (b == 0x7F || b == 0x08) return {8};
    return {b};
}

bool printable(std::uint8_t b) { return b >= 0x20 && b <= 0x7E; }

void check_stream(const std::vector<int>& codes) {
    for (std::size_t i = 0; i < codes.size(); ++i) {
        require(codes[i] >= 0 && codes[i] <= 255, "code out of 0-255");
        if (codes[i] != 0) continue;
        require(i + 1 < codes.size(), "0 at the end of the output");
        require(known_scan_code(codes[i + 1]), "0 followed by an unknown scan code");
        ++i;
    }
}

void check_tick(const std::vector<int>& out) {
    require(out.empty() || (out.size() == 1 && out[0] == 27), "a tick gave more than a 27");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::size_t n = (size + 1) / 2;
    KeyDecoder decoder;
    std::vector<int> all;
    std::vector<int> out;
    std::int64_t now = 0;
    std::int64_t last_feed = 0;
    bool between_keys = true;  // known to be between keys

    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t step_byte = n + i < size ? data[n + i] : 0;
        const std::int64_t step = time_step(step_byte);
        now += step;
        if (step > 0 && (step_byte & 1) != 0) {
            out.clear();
            decoder.tick(now, out);
            check_tick(out);
            all.insert(all.end(), out.begin(), out.end());
        }

        const std::uint8_t b = data[i];
        const bool quiet = i == 0 || now - last_feed >= ESC_DELAY_MS;
        out.clear();
        decoder.feed(b, now, out);
        require(out.size() <= 3, "one byte gave more than three codes");

        if (between_keys && b < 0x80 && b != 0x1B)
            require(out == own_codes(b), "a byte between keys did not give its own code");
        if (quiet && printable(b)) {
            const bool as_itself = out == std::vector<int>{b};
            const bool after_esc = out == std::vector<int>{27, b};
            require(as_itself || after_esc, "printable ASCII after a quiet gap did not come out as itself");
        }
        // A byte below 0x80 other than Esc that gives codes always leaves the
        // decoder between keys.
        between_keys = b < 0x80 && b != 0x1B && !out.empty();

        const std::int64_t due = decoder.deadline();
        require(due == -1 || due == now + ESC_DELAY_MS, "pending longer than the Esc delay");
        last_feed = now;
        all.insert(all.end(), out.begin(), out.end());
    }

    out.clear();
    decoder.tick(now + 1'000'000, out);
    check_tick(out);
    require(decoder.deadline() == -1, "something pending after the final tick");
    all.insert(all.end(), out.begin(), out.end());
    check_stream(all);
    return 0;
}
