// SPDX-License-Identifier: MIT
// SHA-256 (FIPS 180-4) of a byte string, for knowing whether an application
// file changed since the gallery last rendered it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

using Sha256 = std::array<std::uint8_t, 32>;

Sha256 sha256(std::string_view bytes);

// The 64 lower-case hexadecimal digits of `hash`.
std::string hex_of(const Sha256& hash);
