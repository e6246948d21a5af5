// SPDX-License-Identifier: MIT
// The telnet layer of a raw telnet socket (a board's socket door).
//
// Pure: bytes in, bytes out; it owns no socket.  Input: every IAC command is
// taken out (WILL, WONT, DO, DONT with their option, SB ... SE whole, and the
// two-byte commands such as NOP or GA), also when split across any number of
// feeds; IAC IAC is one data byte 0xFF; CR LF and CR NUL are one CR, the
// Enter key (the CR is given at once, the LF or NUL that follows is dropped).
// Output: every 0xFF is doubled.
//
// Negotiation: a door on a raw socket echoes what it shows itself and wants
// 8-bit bytes both ways, so at the start it offers WILL ECHO, WILL SGA and
// WILL BINARY and asks DO BINARY and DO SGA; it also asks the far end for
// its terminal type (DO TTYPE, then SB TTYPE SEND once it agrees) and its
// window size (DO NAWS).  What the far end tells (SB TTYPE IS name, SB NAWS
// width height, again whenever its window changes) is kept in the state as
// news for the link to take.  A subnegotiation longer than SB_MAX bytes is
// dropped whole.  Afterwards it answers only what
// changes an option's state (so that two ends never loop, as the telnet
// protocol demands): a request it agrees with is acknowledged, any other
// request to enable is refused (WONT/DONT), a request to disable is always
// acknowledged, and the reply to its own request is taken without an answer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace telnet {
inline constexpr std::uint8_t IAC = 255;
inline constexpr std::uint8_t DONT = 254;
inline constexpr std::uint8_t DO = 253;
inline constexpr std::uint8_t WONT = 252;
inline constexpr std::uint8_t WILL = 251;
inline constexpr std::uint8_t SB = 250;
inline constexpr std::uint8_t SE = 240;
inline constexpr std::uint8_t OPT_BINARY = 0;
inline constexpr std::uint8_t OPT_ECHO = 1;
inline constexpr std::uint8_t OPT_SGA = 3;
inline constexpr std::uint8_t OPT_TTYPE = 24;
inline constexpr std::uint8_t OPT_NAWS = 31;
inline constexpr std::uint8_t TTYPE_IS = 0;
inline constexpr std::uint8_t TTYPE_SEND = 1;
inline constexpr std::size_t SB_MAX = 64;
}  // namespace telnet

// The state of one option on one side of the link.
enum class TelnetOpt : std::uint8_t { off, on, asked };

struct TelnetState {
    // Where the parser stands in the byte stream.
    enum class In : std::uint8_t { data, iac, option, sb, sb_iac } in = In::data;
    std::uint8_t verb = 0;  // WILL/WONT/DO/DONT while its option byte is due
    bool after_cr = false;  // a CR was given: a LF or NUL next is its tail
    std::array<TelnetOpt, 256> ours{};    // what this end does (WILL)
    std::array<TelnetOpt, 256> theirs{};  // what the other end does (DO)
    std::string sb;         // the subnegotiation so far (its option first), up to SB_MAX
    bool sb_long = false;   // longer than that: dropped

    // What the far end told.  The news flags are set when it tells, and
    // cleared by whoever takes the news.
    std::string terminal_type;  // in lower case
    bool type_told = false;
    bool type_news = false;
    int cols = 0;
    int rows = 0;
    bool size_told = false;
    bool size_news = false;
};

// The far end has answered what it was asked for at the start: the terminal
// type (told, or refused) and the window size (told, or refused).
bool telnet_settled(const TelnetState& state);

// The opening negotiation: appends it to `reply` and marks the options asked.
void telnet_start(TelnetState& state, std::string& reply);

// Feeds bytes read from the socket: appends the data bytes (the terminal's
// input) to `keys` and the negotiation answers to `reply`, to be sent back.
void telnet_input(TelnetState& state, std::string_view in, std::string& keys, std::string& reply);

// Appends `out` as it goes onto the socket: every 0xFF doubled.
void telnet_output(std::string_view out, std::string& wire);
