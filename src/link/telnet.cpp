// SPDX-License-Identifier: MIT
#include "link/telnet.h"

namespace {

using namespace telnet;

// What this end does with each option; options not listed are refused on
// both sides.  "ours": the option on this end's side (we WILL), "theirs" on
// the other end's (we DO).  "offer"/"ask": named in the opening negotiation.
struct OptionRule {
    std::uint8_t option;
    bool ours;
    bool offer;
    bool theirs;
    bool ask;
};

// option      ours   offer  theirs ask
constexpr OptionRule OPTIONS[] = {
    {OPT_BINARY, true, true, true, true},    // 8-bit bytes both ways
    {OPT_ECHO, true, true, false, false},    // we echo; the client must not
    {OPT_SGA, true, true, true, true},       // no go-aheads: character at a time
    {OPT_TTYPE, false, false, true, true},   // the far end tells its terminal type
    {OPT_NAWS, false, false, true, true},    // the far end tells its window size
};

const OptionRule* rule_of(std::uint8_t option) {
    for (const OptionRule& r : OPTIONS)
        if (r.option == option) return &r;
    return nullptr;
}

void put(std::string& reply, std::uint8_t verb, std::uint8_t option) {
    reply += static_cast<char>(IAC);
    reply += static_cast<char>(verb);
    reply += static_cast<char>(option);
}

// The far end now does `option`: its terminal type is asked for.
void on_theirs(std::uint8_t option, std::string& reply) {
    if (option != OPT_TTYPE) return;
    reply += static_cast<char>(IAC);
    reply += static_cast<char>(SB);
    reply += static_cast<char>(OPT_TTYPE);
    reply += static_cast<char>(TTYPE_SEND);
    reply += static_cast<char>(IAC);
    reply += static_cast<char>(SE);
}

// A whole subnegotiation, its option first: what the far end tells.
void subnegotiation(TelnetState& s) {
    const std::string& b = s.sb;
    if (s.sb_long || b.empty()) return;
    const auto option = static_cast<std::uint8_t>(b[0]);
    if (option == OPT_TTYPE && s.theirs[OPT_TTYPE] == TelnetOpt::on && b.size() >= 2 &&
        static_cast<std::uint8_t>(b[1]) == TTYPE_IS) {
        std::string type;
        for (std::size_t i = 2; i < b.size(); ++i) {
            const char c = b[i];
            if (c <= ' ' || c > '~') return;  // names are printable ASCII
            type += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        }
        s.terminal_type = type;
        s.type_told = true;
        s.type_news = true;
    } else if (option == OPT_NAWS && s.theirs[OPT_NAWS] == TelnetOpt::on && b.size() == 5) {
        const auto u = [&](std::size_t i) { return static_cast<int>(static_cast<std::uint8_t>(b[i])); };
        s.cols = u(1) << 8 | u(2);
        s.rows = u(3) << 8 | u(4);
        s.size_told = true;
        s.size_news = true;
    }
}

// One WILL/WONT/DO/DONT received: WILL and WONT tell of the other end's
// side of the option, DO and DONT ask about ours.
void negotiate(TelnetState& s, std::uint8_t verb, std::uint8_t option, std::string& reply) {
    const OptionRule* rule = rule_of(option);
    const bool about_theirs = verb == WILL || verb == WONT;
    const bool enable = verb == WILL || verb == DO;
    TelnetOpt& st = about_theirs ? s.theirs[option] : s.ours[option];
    const bool wanted = rule != nullptr && (about_theirs ? rule->theirs : rule->ours);
    const std::uint8_t yes = about_theirs ? DO : WILL;
    const std::uint8_t no = about_theirs ? DONT : WONT;

    if (enable) {
        if (st == TelnetOpt::on) return;  // already so: no answer, no loop
        if (st == TelnetOpt::asked) {     // the answer to our own request
            st = TelnetOpt::on;
            if (about_theirs) on_theirs(option, reply);
            return;
        }
        if (wanted) {
            st = TelnetOpt::on;
            put(reply, yes, option);
            if (about_theirs) on_theirs(option, reply);
        } else {
            put(reply, no, option);
        }
    } else {
        if (st == TelnetOpt::on) put(reply, no, option);  // disabling is always acknowledged
        st = TelnetOpt::off;  // an asked option refused needs no answer
    }
}

void add_sb(TelnetState& s, char c) {
    if (s.sb.size() < SB_MAX) s.sb += c;
    else s.sb_long = true;
}

}  // namespace

bool telnet_settled(const TelnetState& s) {
    const auto answered = [](TelnetOpt st, bool told) { return st == TelnetOpt::off || (st == TelnetOpt::on && told); };
    return answered(s.theirs[OPT_TTYPE], s.type_told) && answered(s.theirs[OPT_NAWS], s.size_told);
}

void telnet_start(TelnetState& s, std::string& reply) {
    for (const OptionRule& r : OPTIONS) {
        if (r.offer && s.ours[r.option] == TelnetOpt::off) {
            s.ours[r.option] = TelnetOpt::asked;
            put(reply, WILL, r.option);
        }
        if (r.ask && s.theirs[r.option] == TelnetOpt::off) {
            s.theirs[r.option] = TelnetOpt::asked;
            put(reply, DO, r.option);
        }
    }
}

void telnet_input(TelnetState& s, std::string_view in, std::string& keys, std::string& reply) {
    using In = TelnetState::In;
    for (const char ch : in) {
        const auto b = static_cast<std::uint8_t>(ch);
        switch (s.in) {
        case In::data:
            if (b == IAC) {
                s.in = In::iac;
            } else if (s.after_cr && (b == '\n' || b == 0)) {
                s.after_cr = false;
            } else {
                s.after_cr = b == '\r';
                keys += ch;
            }
            break;
        case In::iac:
            if (b == IAC) {
                s.after_cr = false;
                keys += ch;
                s.in = In::data;
            } else if (b >= WILL && b <= DONT) {
                s.verb = b;
                s.in = In::option;
            } else if (b == SB) {
                s.in = In::sb;
                s.sb.clear();
                s.sb_long = false;
            } else {
                s.in = In::data;  // NOP, GA, AYT, ... and stray bytes: dropped
            }
            break;
        case In::option:
            negotiate(s, s.verb, b, reply);
            s.in = In::data;
            break;
        case In::sb:
            if (b == IAC) s.in = In::sb_iac;
            else add_sb(s, ch);
            break;
        case In::sb_iac:
            if (b == SE) {
                s.in = In::data;
                subnegotiation(s);
            } else if (b == IAC) {
                s.in = In::sb;  // a 0xFF inside the subnegotiation
                add_sb(s, ch);
            } else {
                // A command inside an unterminated SB: the SB is over and the
                // byte is read as the command it is.
                s.in = In::iac;
                telnet_input(s, std::string_view(&ch, 1), keys, reply);
            }
            break;
        }
    }
}

void telnet_output(std::string_view out, std::string& wire) {
    wire.reserve(wire.size() + out.size());
    for (const char ch : out) {
        wire += ch;
        if (static_cast<std::uint8_t>(ch) == IAC) wire += ch;
    }
}
