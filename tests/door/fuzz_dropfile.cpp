// Fuzz target for the drop-file reader (libFuzzer).
//
// The rules checked: any bytes give either a Failure naming what is wrong or
// a result within the documented ranges; a Failure leaves the result as it
// was; the same file with CR LF line ends reads the same as with LF; and
// --dropfile-check's description refuses exactly what the reader refuses and
// holds no control byte but its line ends.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "door/dropfile.h"

namespace {

void require(bool ok, const char* rule) {
    if (ok) return;
    std::fprintf(stderr, "drop-file reader broke a rule: %s\n", rule);
    std::abort();
}

bool same(const DropFile& a, const DropFile& b) {
    return a.format == b.format && a.comm == b.comm && a.handle == b.handle && a.seconds_left == b.seconds_left &&
           a.emulation == b.emulation && a.node == b.node && a.real_name == b.real_name && a.alias == b.alias;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    DropFile d;
    d.node = -7;
    const Failure f = parse_dropfile(bytes, d);
    std::string described;
    const Failure g = describe_dropfile(bytes, "", described);
    require(static_cast<bool>(g) == static_cast<bool>(f) && g.line() == f.line(), "described unlike read");
    for (const char c : described)
        require(c == '\n' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F), "a control byte described");
    if (f) {
        require(!f.prefix.empty(), "a failure without a prefix");
        require(d.node == -7, "a failure touched the result");
        return 0;
    }
    require(d.seconds_left >= DROPFILE_MIN_SECONDS && d.seconds_left <= DROPFILE_MAX_SECONDS, "time left unclamped");
    require(d.node >= 0 && d.node <= 65535, "node out of range");
    require(d.handle >= -1, "handle below -1");
    for (char c : d.real_name + d.alias)
        require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F, "a control byte in a name");

    // LF to CR LF (where no CR stands before it already).
    std::string crlf;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) crlf += '\r';
        crlf += bytes[i];
    }
    if (crlf.size() <= DROPFILE_MAX_BYTES) {
        DropFile e;
        require(!parse_dropfile(crlf, e), "CR LF refused where LF was read");
        require(same(d, e), "CR LF read differently from LF");
    }
    return 0;
}
