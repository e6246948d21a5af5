// SPDX-License-Identifier: MIT
// The sysop's log: how a line is written so that a script can split it, and
// the log file as it is opened and appended to.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "app/log.h"
#include "support.h"

namespace {

TEST(LogLine, ValuesAreBareOrQuoted) {
    struct Case {
        const char* value;
        const char* written;
    };
    const Case cases[] = {
        // value                        written
        {"saved",                       "saved"},
        {"/srv/inbox/kestrel-2.APP",    "/srv/inbox/kestrel-2.APP"},
        {"2026-12-25T19:32:01Z",        "2026-12-25T19:32:01Z"},
        {"192.0.2.7",                   "192.0.2.7"},
        {"2001:db8::4",                 "2001:db8::4"},
        {"",                            "\"\""},
        {"Ann Real",                    "\"Ann Real\""},
        {"a\"b\\c",                     "\"a\\\"b\\\\c\""},
        {"line\nend\x1b[2J",            "\"line\\x0Aend\\x1B[2J\""},
        {"J\u00e4rvi",                  "\"J\u00e4rvi\""},
        {"x=y;z",                       "\"x=y;z\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(log_text("session", {{"k", c.value}}), std::string("session k=") + c.written) << c.value;
    }
    EXPECT_EQ(log_text("notify", {{"result", "failed"}, {"status", "3"}}), "notify result=failed status=3");
}

TEST(LogFile, IsAppendedToOneLineAWrite) {
    TempDir dir;
    const std::string path = dir.at("talapply.log");
    write_file(path, "earlier\n");
    for (const char* what : {"one", "two"}) {
        Log log;
        ASSERT_FALSE(open_log(LogTo::FILE, path, log));
        log_line(log, log_text(what, {{"k", "v"}}));
    }
    const std::string text = read_file(path);
    const std::regex line("earlier\n"
                          "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ talapply\\[" + std::to_string(getpid()) + "\\]: one k=v\n"
                          "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ talapply\\[" + std::to_string(getpid()) + "\\]: two k=v\n");
    EXPECT_TRUE(std::regex_match(text, line)) << text;

    // A new log file is the sysop's alone; a symbolic link is not followed.
    const std::string fresh = dir.at("fresh.log");
    {
        Log log;
        ASSERT_FALSE(open_log(LogTo::FILE, fresh, log));
    }
    EXPECT_EQ(file_mode(fresh), 0600);
    ASSERT_EQ(symlink(fresh.c_str(), dir.at("link.log").c_str()), 0);
    Log log;
    const Failure f = open_log(LogTo::FILE, dir.at("link.log"), log);
    EXPECT_EQ(f.line(), "talapply: " + dir.at("link.log") + ": Too many levels of symbolic links\n");
    EXPECT_EQ(f.status, USAGE_STATUS);
    log_line(log, "nothing");  // a log that did not open takes lines and drops them
    EXPECT_EQ(read_file(fresh), "");
}

TEST(LogTime, IsUtc) {
    EXPECT_EQ(utc_time(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(utc_time(1798227121), "2026-12-25T19:32:01Z");
}

}  // namespace
