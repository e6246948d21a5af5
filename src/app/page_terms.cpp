// SPDX-License-Identifier: MIT
// Run by the build: prints the TERM names of BBS terminals (those auto gives
// the BBS profile) as roff text for talapply's manual page, each in bold, as a
// sentence lists them ("\fBansi\fR, \fBansi\-bbs\fR ... or \fBcons25\fR"), so
// that the page names the program's own table.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/options.h"

namespace {

// A name in bold, its minus signs and backslashes escaped as roff wants them
// within a line (a line of this text begins with \fB, never with a control).
std::string bold(std::string_view name) {
    std::string out = "\\fB";
    for (const char c : name) {
        if (c == '-') out += "\\-";
        else if (c == '\\') out += "\\e";
        else out += c;
    }
    return out + "\\fR";
}

}  // namespace

int main() {
    std::vector<std::string> names;
    for (const std::string_view name : ansi_terms()) names.push_back(bold(name));
    const std::vector<std::string_view> views(names.begin(), names.end());
    return std::printf("%s\n", listed(views).c_str()) < 0 ? 1 : 0;
}
