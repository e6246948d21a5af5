// The temporary directory of the tests and benchmarks: a fresh
// directory under the system's temporary directory ($TMPDIR or /tmp), removed
// with all it holds when the helper goes.  `fd` is open on it, for the calls
// that take a directory descriptor.  Throws std::runtime_error when the
// directory cannot be made or opened.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string path;
    int fd = -1;

    // The path of `name` in the directory.
    std::string at(std::string_view name) const { return path + "/" + std::string(name); }
    // The names in the directory, sorted.
    std::vector<std::string> names() const;
};
