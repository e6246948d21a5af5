// SPDX-License-Identifier: MIT
// Times as the programs write them: UTC, in a strftime(3) format.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

// The logs' and the gallery's stamp: 2026-12-25T19:32:01Z.
inline constexpr const char* ISO_UTC = "%Y-%m-%dT%H:%M:%SZ";

// `seconds` (since 1970) in `format`, UTC; nothing when the time has no
// calendar date or the text is longer than 31 bytes.
inline std::optional<std::string> utc_date(std::int64_t seconds, const char* format) {
    const auto t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (gmtime_r(&t, &tm) == nullptr) return std::nullopt;
    char buf[32];
    if (std::strftime(buf, sizeof buf, format, &tm) == 0) return std::nullopt;
    return std::string(buf);
}
