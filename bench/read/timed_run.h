// SPDX-License-Identifier: MIT
// The reading benchmarks' one way of running a command: a fresh process,
// timed from spawn to exit, its CPU time and peak memory from wait4.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

extern char** environ;

struct Run {
    double wall = -1;  // seconds
    double cpu = -1;   // user + system seconds
    long rss_kib = -1;
};

// Runs argv in `dir` with standard output to `out` and standard error to
// /dev/null; wall < 0 when it could not run or did not exit with 0.
inline Run timed_run(const std::vector<std::string>& args, const std::string& dir, const char* out = "/dev/null",
                     char** envp = environ) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    Run r;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return r;
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return r;
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    r.wall = std::chrono::duration<double>(end - start).count();
    r.cpu = seconds(ru.ru_utime) + seconds(ru.ru_stime);
    r.rss_kib = ru.ru_maxrss;
    return r;
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
