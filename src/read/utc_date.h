// SPDX-License-Identifier: MIT
// Dates of files as the outputs write them: the UTC day of a modification
// time, in a strftime(3) format.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

// The day of `seconds` (since 1970, UTC) in `format`; nothing when the time
// has no calendar date or the date is longer than 31 bytes.
inline std::optional<std::string> utc_date(std::int64_t seconds, const char* format) {
    const auto t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (gmtime_r(&t, &tm) == nullptr) return std::nullopt;
    char buf[32];
    if (std::strftime(buf, sizeof buf, format, &tm) == 0) return std::nullopt;
    return std::string(buf);
}
