// SPDX-License-Identifier: MIT
#include "console/profile.h"

#include <cstddef>

namespace {

// Rules: one row per emulation, in the order of the enum.  xterm is what
// xterm, tmux, VTE and the other ECMA-48 terminals of today take.  ansi-bbs is
// what ANSI.SYS-class BBS terminals (SyncTERM, NetRunner, Qodem, ANSI.SYS)
// honour: ED and EL but not ECH, no relative vertical moves, no BS or LF, no
// CHA
// (a board may turn LF into CR LF), colours only by SGR 0, 1, 5, 30-37 and
// 40-47 (SGR numbers), and an auto-wrap that may happen as soon as the last
// column is written.
const EmulationTraits EMULATIONS[] = {
    // emulation          name        vert   cha    ech    rep    sgr                  shape  delayed wrapoff
    {Emulation::XTERM,    "xterm",    true,  true,  true,  true,  SgrCodes::BRIGHT_90, true,  true,   false},
    {Emulation::ANSI_BBS, "ansi-bbs", false, false, false, false, SgrCodes::ANSI_BBS,  false, false,  true},
};

// Rules: one row per charset, in the order of the enum.
const CharsetTraits CHARSETS[] = {
    // charset          name     utf8
    {Charset::UTF8,     "utf8",  true},
    {Charset::CP437,    "cp437", false},
};

// The row of `table` called `name`, or nullptr.
template <typename Row, std::size_t N>
const Row* row_named(const Row (&table)[N], std::string_view name) {
    for (const Row& r : table)
        if (name == r.name) return &r;
    return nullptr;
}

}  // namespace

const EmulationTraits& traits(Emulation e) { return EMULATIONS[static_cast<int>(e)]; }
const CharsetTraits& traits(Charset c) { return CHARSETS[static_cast<int>(c)]; }

bool emulation_named(std::string_view name, Emulation& out) {
    const EmulationTraits* t = row_named(EMULATIONS, name);
    if (t != nullptr) out = t->emulation;
    return t != nullptr;
}

bool charset_named(std::string_view name, Charset& out) {
    const CharsetTraits* t = row_named(CHARSETS, name);
    if (t != nullptr) out = t->charset;
    return t != nullptr;
}

std::vector<Profile> every_profile() {
    std::vector<Profile> all;
    for (const EmulationTraits& e : EMULATIONS)
        for (const CharsetTraits& c : CHARSETS)
            for (const bool rep : {false, true})
                if (!rep || e.rep) all.push_back({e.emulation, c.charset, rep});
    return all;
}

std::string profile_name(const Profile& profile) {
    return std::string(traits(profile.emulation).name) + " " + traits(profile.charset).name + (profile.rep ? " +REP" : "");
}

bool term_is_dumb(const char* term) { return term == nullptr || *term == '\0' || std::string_view(term) == "dumb"; }
