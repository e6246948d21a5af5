#include "console/telnet.h"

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
            return;
        }
        if (wanted) {
            st = TelnetOpt::on;
            put(reply, yes, option);
        } else {
            put(reply, no, option);
        }
    } else {
        if (st == TelnetOpt::on) put(reply, no, option);  // disabling is always acknowledged
        st = TelnetOpt::off;  // an asked option refused needs no answer
    }
}

}  // namespace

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
            break;
        case In::sb_iac:
            if (b == SE) {
                s.in = In::data;
            } else if (b == IAC) {
                s.in = In::sb;  // a 0xFF inside the subnegotiation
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
