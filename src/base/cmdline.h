// SPDX-License-Identifier: MIT
// A command line read against a program's table of options.
//
// Each entry of the table has `name` ("--name") and `value`: the word for
// the option's value in messages, or nullptr for an option that takes none.
// A value follows '=' or comes as the next argument.  An entry with a
// `repeat` member that is true may be given more than once; any other
// option given twice is a usage error.  No operand is taken: "--" ends the
// options, and anything after it is refused as an operand.  Each option is
// handed to store(entry, value) in the order given; the first Failure that
// store or the reading returns ends the reading.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/failure.h"

// talapply's idle limit where none is given, in door, stream and telnet
// modes and over SSH (elsewhere there is none); talweb's help names it.
inline constexpr int DEFAULT_REMOTE_IDLE_S = 300;
// The longest --remote-note taken, in bytes, by talapply and by talweb,
// which passes it on.
inline constexpr std::size_t MAX_REMOTE_NOTE = 240;

// An option whose value, a path, a command or a name, is kept as given
// (but never empty): the member of the program's options it goes to.
template <class Opt, class Options>
struct TextOption {
    Opt opt;
    std::string Options::*to;
};

// The entry of `table` for `opt`, or nullptr.
template <class Opt, class Options, std::size_t N>
const TextOption<Opt, Options>* text_option(const TextOption<Opt, Options> (&table)[N], Opt opt) {
    for (const TextOption<Opt, Options>& t : table)
        if (t.opt == opt) return &t;
    return nullptr;
}

// An argument as it may be shown in a message or a log line: control bytes as '?'.
inline std::string shown(std::string_view arg) {
    std::string out;
    for (const char c : arg) out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
    return out;
}

// usage(why) makes the program's usage Failure from a sentence.
template <typename Entry, std::size_t N, typename Usage, typename Store>
Failure read_command_line(int argc, const char* const* argv, const Entry (&table)[N], Usage usage, Store store) {
    bool given[N] = {};
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.size() < 2 || arg[0] != '-') return usage("no operand is taken: '" + shown(arg) + "'");
        if (arg == "--") {
            if (i + 1 < argc) return usage("no operand is taken: '" + shown(argv[i + 1]) + "'");
            break;
        }
        const std::size_t eq = arg.find('=');
        const std::string_view name = arg.substr(0, eq);
        std::size_t at = 0;
        while (at < N && name != table[at].name) ++at;
        if (at == N) return usage("unknown option '" + shown(name) + "'");
        const Entry& entry = table[at];
        std::string_view value;
        if (entry.value == nullptr) {
            if (eq != std::string_view::npos) return usage(std::string(entry.name) + " takes no value");
        } else if (eq != std::string_view::npos) {
            value = arg.substr(eq + 1);
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            return usage(std::string(entry.name) + " needs a value (" + entry.value + ")");
        }
        bool repeatable = false;
        if constexpr (requires { entry.repeat; }) repeatable = entry.repeat;
        if (given[at] && !repeatable) return usage(std::string(entry.name) + " given twice");
        given[at] = true;
        if (Failure f = store(entry, value)) return f;
    }
    return {};
}
