// SPDX-License-Identifier: MIT
// SHA-256 (FIPS 180-4) of a byte string, for knowing whether an application
// file changed since the gallery last rendered it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

using Sha256 = std::array<std::uint8_t, 32>;

// Through the C library's libcrypto (OpenSSL 3, which uses the processor's
// SHA instructions where it has them: some ten times faster) when it can be
// loaded, else sha256_portable().
Sha256 sha256(std::string_view bytes);

// This program's own implementation, in plain C++.
Sha256 sha256_portable(std::string_view bytes);

// The 64 lower-case hexadecimal digits of `hash`.
std::string hex_of(const Sha256& hash);
