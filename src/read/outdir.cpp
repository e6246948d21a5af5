// SPDX-License-Identifier: MIT
#include "read/outdir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/io.h"
#include "base/tempfile.h"
#include "read/output.h"

namespace {

constexpr std::size_t BASE_MAX = 64;

Failure failed(const OutDir& dir, const std::string& name, int err) {
    return Failure("talread: " + shown_name(dir.path + "/" + name), std::strerror(err));
}

bool safe_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

std::string lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// Opens a fresh temporary file for `name`: "." and the name, "." and random
// characters (base/tempfile.h), never an existing file or link.
Failure open_temp(const OutDir& dir, const std::string& name, int& fd, std::string& temp) {
    if (const int err = create_temp(dir.fd, "." + name + ".", O_RDWR, dir.file_mode, temp, fd)) {
        return failed(dir, name, err);
    }
    return {};
}

}  // namespace

bool talread_name(std::string_view name, OutDirUse use) {
    // A temporary file of an earlier run: "." and a name and random characters.
    if (name.size() > 1 && name[0] == '.' && name != "..") return true;
    if (name.empty() || name[0] == '.' || !std::all_of(name.begin(), name.end(), [](char c) {
            return safe_byte(static_cast<unsigned char>(c));
        })) {
        return false;
    }
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view ext = name.substr(dot + 1);
    if (ext == "ans" || ext == "bin" || ext == "png") return true;
    return use == OutDirUse::GALLERY && (ext == "APP" || ext == "json");
}

namespace {

// What makes the folder open as `fd` one that talread may not write into.
Failure refuse_folder(const std::string& path, int fd, OutDirUse use) {
    const std::string prefix = "talread: " + shown_name(path);
    struct stat st {};
    if (fstat(fd, &st) != 0) return Failure(prefix, std::strerror(errno));
    if (st.st_uid != geteuid()) {
        return Failure(prefix, "belongs to another user (uid " + std::to_string(st.st_uid) + ") and is left alone");
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return Failure(prefix, std::string("is writable by its group or others (mode ") + mode + ") and is left alone");
    }
    struct stat json {};
    if (fstatat(fd, "applications.json", &json, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(json.st_mode)) return {};
    const int scan = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = scan >= 0 ? fdopendir(scan) : nullptr;
    if (d == nullptr) {
        const int err = errno;
        if (scan >= 0) close(scan);
        return Failure(prefix, std::strerror(err));
    }
    std::string stranger;
    while (const dirent* e = readdir(d)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat est {};
        const bool regular = e->d_type == DT_REG || (e->d_type == DT_UNKNOWN &&
                                                     fstatat(fd, e->d_name, &est, AT_SYMLINK_NOFOLLOW) == 0 &&
                                                     S_ISREG(est.st_mode));
        if (!regular || !talread_name(name, use)) {
            stranger = name;
            break;
        }
    }
    closedir(d);
    if (stranger.empty()) return {};
    return Failure(prefix, "holds " + shown_name(stranger) + ", which talread did not write" +
                               (use == OutDirUse::GALLERY ? ", and no earlier gallery" : "") + "; give a new or empty folder");
}

}  // namespace

Failure open_outdir(const std::string& path, OutDir& dir, OutDirUse use, OutDirModes modes) {
    dir.path = path;
    dir.file_mode = modes.shared ? 0666 : 0600;
    const std::string prefix = "talread: " + shown_name(path);
    if (mkdir(path.c_str(), modes.shared ? 0777 : 0700) != 0 && errno != EEXIST) {
        return Failure(prefix, std::strerror(errno));
    }
    // O_NOFOLLOW: a link given as the folder is refused, not followed.
    dir.fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir.fd < 0) {
        struct stat st {};
        if (errno == ELOOP || (errno == ENOTDIR && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))) {
            return Failure(prefix, "is a symbolic link and is left alone; give the folder itself");
        }
        return Failure(prefix, std::strerror(errno));
    }
    if (Failure f = refuse_folder(path, dir.fd, use)) {
        close_outdir(dir);
        return f;
    }
    dir.taken = {"index", "applications"};
    return {};
}

Failure finish_outdir(const OutDir& dir) {
    if (const int err = sync_directory(dir.fd)) return Failure("talread: " + shown_name(dir.path), std::strerror(err));
    return {};
}

void close_outdir(OutDir& dir) {
    if (dir.fd >= 0) close(dir.fd);
    dir.fd = -1;
}

std::string art_base(std::string_view file) {
    const std::size_t slash = file.rfind('/');
    if (slash != std::string_view::npos) file.remove_prefix(slash + 1);
    const std::size_t dot = file.rfind('.');
    if (dot != std::string_view::npos && dot > 0) file = file.substr(0, dot);
    std::string out;
    for (const char c : file.substr(0, BASE_MAX)) {
        const auto b = static_cast<unsigned char>(c);
        out.push_back(safe_byte(b) && !(out.empty() && c == '.') ? c : '_');
    }
    return out.empty() ? "application" : out;
}

std::string claim_base(OutDir& dir, std::string_view file) {
    const std::string base = art_base(file);
    std::string name = base;
    for (int n = 2; !dir.taken.insert(lower(name)).second; ++n) name = base + "-" + std::to_string(n);
    return name;
}

Failure begin_file(const OutDir& dir, const std::string& name, PendingFile& file) {
    file.name = name;
    return open_temp(dir, name, file.fd, file.temp);
}

Failure append_file(const OutDir& dir, PendingFile& file, std::string_view bytes) {
    if (const int err = write_all(file.fd, bytes)) return failed(dir, file.name, err);
    return {};
}

Failure commit_file(const OutDir& dir, PendingFile& file) {
    const int fd = file.fd;
    file.fd = -1;
    if (const int err = commit_temp(dir.fd, fd, file.temp, file.name)) return failed(dir, file.name, err);
    return {};
}

void abandon_file(const OutDir& dir, PendingFile& file) {
    if (file.fd < 0) return;
    close(file.fd);
    file.fd = -1;
    unlinkat(dir.fd, file.temp.c_str(), 0);
}

Failure write_whole_file(const OutDir& dir, const std::string& name, std::string_view bytes) {
    PendingFile file;
    Failure f = begin_file(dir, name, file);
    if (!f) f = append_file(dir, file, bytes);
    if (f) {
        abandon_file(dir, file);
        return f;
    }
    return commit_file(dir, file);
}

Failure scratch_file(const OutDir& dir, int& fd) {
    std::string temp;
    Failure f = open_temp(dir, "cards", fd, temp);
    if (f) return f;
    unlinkat(dir.fd, temp.c_str(), 0);
    return {};
}
