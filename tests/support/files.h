// SPDX-License-Identifier: MIT
// Whole files for the tests, fixtures and benchmarks: written and read back
// in one call.
#pragma once

#include <string>
#include <string_view>

// Writes `bytes` as the whole content of `path`; throws std::runtime_error
// ("cannot write PATH") when that fails.
void write_file(const std::string& path, std::string_view bytes);

// The whole content of `path`; "<missing>" when it cannot be read, so that a
// comparison shows why.
std::string read_file(const std::string& path);
