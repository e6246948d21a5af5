// SPDX-License-Identifier: MIT
// A line link for tests: it answers from a script and keeps what was said
// and asked, one entry a line ("> " before an asked prompt, with its answer
// after it).  When the script runs out, ask() throws TerminalClosed (as a
// hang-up), so a run that asks more than a test gave fails loudly.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "link/lines.h"

class ScriptLink : public LineLink {
public:
    explicit ScriptLink(std::vector<std::string> answers) : answers_(answers.begin(), answers.end()) {}
    void say(std::string_view text) override { transcript.emplace_back(text); }
    std::string ask(std::string_view prompt) override {
        if (answers_.empty()) throw TerminalClosed("the script ran out", HANG_UP_STATUS);
        std::string a = answers_.front();
        answers_.pop_front();
        prompts.emplace_back(prompt);
        transcript.push_back("> " + std::string(prompt) + " " + a);
        return a;
    }
    void bell() override { ++bells; }
    std::size_t left() const { return answers_.size(); }

    std::vector<std::string> transcript;
    std::vector<std::string> prompts;
    int bells = 0;

private:
    std::deque<std::string> answers_;
};

