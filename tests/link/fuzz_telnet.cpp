// Fuzz target for the telnet layer (libFuzzer).
//
// The input is what a client sends; its first byte chooses where the second
// run cuts it.  The rules checked:
// - the keys and the reply do not depend on how the bytes were torn;
// - the reply is whole WILL/WONT/DO/DONT commands and the door's request
//   for the terminal type (SB TTYPE SEND), at most one per command
//   received, so the door never answers more than it was told;
// - nothing comes out that did not come in: no more keys than bytes;
// - the door's own output, read back by a fresh layer, is the same bytes
//   with only CR LF and CR NUL made one CR.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "link/telnet.h"

namespace {

void require(bool ok, const char* rule) {
    if (ok) return;
    std::fprintf(stderr, "telnet layer broke a rule: %s\n", rule);
    std::abort();
}

void check_reply(const std::string& reply, std::size_t in_size) {
    // The one subnegotiation the door sends: asking for the terminal type.
    const std::string send_ttype{static_cast<char>(telnet::IAC), static_cast<char>(telnet::SB),
                                 static_cast<char>(telnet::OPT_TTYPE), static_cast<char>(telnet::TTYPE_SEND),
                                 static_cast<char>(telnet::IAC), static_cast<char>(telnet::SE)};
    std::size_t verbs = 0, sends = 0;
    for (std::size_t i = 0; i < reply.size();) {
        require(static_cast<std::uint8_t>(reply[i]) == telnet::IAC, "reply command without IAC");
        if (i + 1 < reply.size() && static_cast<std::uint8_t>(reply[i + 1]) == telnet::SB) {
            require(reply.compare(i, send_ttype.size(), send_ttype) == 0, "reply subnegotiation not SB TTYPE SEND");
            i += send_ttype.size();
            ++sends;
            continue;
        }
        require(i + 3 <= reply.size(), "reply not made of whole commands");
        const auto verb = static_cast<std::uint8_t>(reply[i + 1]);
        require(verb >= telnet::WILL && verb <= telnet::DONT, "reply verb not WILL/WONT/DO/DONT");
        i += 3;
        ++verbs;
    }
    // Each command received is at least three bytes; a request for the
    // terminal type follows only a WILL TTYPE, so never more of them either.
    require(verbs <= in_size / 3, "more reply commands than commands came in");
    require(sends <= in_size / 3, "more terminal-type requests than commands came in");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t step = 1 + data[0] % 7;
    const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);

    TelnetState whole;
    std::string keys_whole, reply_whole;
    telnet_input(whole, in, keys_whole, reply_whole);
    check_reply(reply_whole, in.size());
    require(keys_whole.size() <= in.size(), "more keys than bytes");

    TelnetState torn;
    std::string keys_torn, reply_torn;
    for (std::size_t at = 0; at < in.size(); at += step)
        telnet_input(torn, in.substr(at, step), keys_torn, reply_torn);
    require(keys_torn == keys_whole, "keys depend on how the input was torn");
    require(reply_torn == reply_whole, "reply depends on how the input was torn");

    // Round trip of the door's output.
    std::string wire;
    telnet_output(in, wire);
    std::string expected;
    for (std::size_t i = 0; i < in.size(); ++i) {
        expected += in[i];
        if (in[i] == '\r' && i + 1 < in.size() && (in[i + 1] == '\n' || in[i + 1] == '\0')) ++i;
    }
    TelnetState back;
    std::string keys_back, reply_back;
    telnet_input(back, wire, keys_back, reply_back);
    require(keys_back == expected, "own output not read back as sent");
    require(reply_back.empty(), "own output gave a reply");
    return 0;
}
