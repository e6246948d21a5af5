// SPDX-License-Identifier: MIT
// Benchmark: talread over 10,000 applications, side by side in one run with
// what the same work costs elsewhere:
//
//   talread --plain, --json, --csv  one run over the 10,000 files (names as arguments)
//   iconv -f CP437 -t UTF-8         over the same bytes as ONE concatenated file
//                                   (one open, large reads: no per-file cost at all)
//   bare loop                       this program, started afresh, doing only
//                                   open/read/write/close per file (no parsing,
//                                   no conversion): the floor for reading files
//
// Every command is a fresh process with standard output to /dev/null, run
// ROUNDS times, the rounds interleaved so that the machine's moods fall on
// all alike; the medians of its wall time and of its CPU time (user + system,
// from wait4) are given.  The goals are judged on CPU time, which other
// work on a shared machine disturbs far less than wall time.  Then the system calls per file of
// `talread --json`, counted with strace -c -f over 10,000 files and over one,
// the difference divided by 9,999 (so start-up calls do not count); the goal
// counts the calls a file itself costs, not the output's 64 KiB writes,
// which come with the amount written whatever the number of files.
//
// Then one file: `talread --plain` on it against cat(1) (a bare
// open/read/write program of the C library alone), the bare loop, and
// talread with libansilove loaded at its start as it was before it was
// loaded at the first picture; each started afresh (so start-up is most of
// it), ONE_FILE_ROUNDS interleaved.
//
// usage: bench_read TALREAD WORK_DIR
//        bench_read --bare-loop NAMES_FILE   (the bare loop itself)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kit/forms.h"
#include "console/screen.h"
#include "read/application.h"
#include "sample_applications.h"
#include "timed_run.h"
#include "screens/images.h"

namespace {

constexpr int APPLICATIONS = 10000;
constexpr int ROUNDS = 9;
constexpr int ONE_FILE_ROUNDS = 51;

// Writes the applications into `dir`, each also appended to `all` (the
// concatenated file); returns their names.
std::vector<std::string> make_applications(const std::string& dir, const std::string& all) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::vector<std::string> names;
    std::uint32_t seed = 1;
    std::ofstream joined(all, std::ios::binary);
    for (int n = 0; n < APPLICATIONS; ++n) {
        Record general;
        Record second;
        sample_application(n, seed, general, second);
        char name[32];
        std::snprintf(name, sizeof name, "A%05d.APP", n);
        std::ofstream f(dir + "/" + name, std::ios::binary);
        for (const Record* r : {&general, &second}) {
            f.write(reinterpret_cast<const char*>(r->data()), static_cast<std::streamsize>(r->size()));
            joined.write(reinterpret_cast<const char*>(r->data()), static_cast<std::streamsize>(r->size()));
        }
        if (!f) return {};
        names.emplace_back(name);
    }
    if (!joined) return {};
    return names;
}

// The bare loop: open, read the whole file, write it out, close, per name.
int bare_loop(const char* names_file) {
    std::ifstream in(names_file);
    std::string name;
    char buf[READ_LIMIT];
    while (std::getline(in, name)) {
        const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return 1;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 || write(STDOUT_FILENO, buf, static_cast<std::size_t>(n)) != n) return 1;
        close(fd);
    }
    return 0;
}

// System calls of `talread --json` over `names`, by name, from strace -c -f.
std::map<std::string, long> syscalls(const std::string& talread, const std::vector<std::string>& names,
                                     const std::string& dir) {
    const std::string report = dir + "/strace.txt";
    std::vector<std::string> args = {"strace", "-c", "-f", "-o", report, talread, "--json"};
    args.insert(args.end(), names.begin(), names.end());
    std::map<std::string, long> out;
    if (timed_run(args, dir).wall < 0) return out;
    std::ifstream in(report);
    std::string line;
    while (std::getline(in, line)) {
        // "% time  seconds  usecs/call  calls  errors  syscall"; errors may be blank.
        std::istringstream row(line);
        std::vector<std::string> cols;
        for (std::string c; row >> c;) cols.push_back(c);
        if (cols.size() < 5 || cols[0].find('.') == std::string::npos || cols.back() == "total") continue;
        out[cols.back()] = std::stol(cols[3]);
    }
    return out;
}

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--bare-loop") == 0) return bare_loop(argv[2]);
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_read TALREAD WORK_DIR\n");
        return 2;
    }
    const std::string talread = std::filesystem::absolute(argv[1]).string();
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    const std::string dir = std::filesystem::absolute(argv[2]).string();
    const std::string all = dir + ".all";
    const std::vector<std::string> names = make_applications(dir, all);
    if (names.empty()) {
        std::fprintf(stderr, "bench_read: cannot write the applications into %s\n", dir.c_str());
        return 1;
    }
    const std::string names_file = dir + ".names";
    {
        std::ofstream list(names_file);
        for (const std::string& n : names) list << n << '\n';
    }
    // The files were just written: let their write-back finish before any
    // timing, so that it does not fall on whichever command runs meanwhile.
    sync();

    struct Command {
        const char* what;
        std::vector<std::string> args;
        std::vector<double> wall;
        std::vector<double> cpu;
    };
    const auto with_names = [&](std::vector<std::string> args) {
        args.insert(args.end(), names.begin(), names.end());
        return args;
    };
    std::vector<Command> commands = {
        {"talread --plain", with_names({talread, "--plain"}), {}, {}},
        {"iconv, one concatenated file", {"iconv", "-f", "CP437", "-t", "UTF-8", all}, {}, {}},
        {"bare open/read/write/close", {self, "--bare-loop", names_file}, {}, {}},
        {"talread --json", with_names({talread, "--json"}), {}, {}},
        {"talread --csv", with_names({talread, "--csv"}), {}, {}},
    };
    for (int round = 0; round < ROUNDS; ++round) {
        for (Command& c : commands) {
            const Run t = timed_run(c.args, dir);
            if (t.wall < 0) {
                std::fprintf(stderr, "bench_read: %s failed\n", c.what);
                return 1;
            }
            c.wall.push_back(t.wall);
            c.cpu.push_back(t.cpu);
        }
    }
    const double plain = median(commands[0].cpu);
    const double iconv = median(commands[1].cpu);
    const double json = median(commands[3].cpu);
    const double csv = median(commands[4].cpu);
    std::printf("%d applications (%d bytes each), median of %d interleaved runs:\n", APPLICATIONS,
                2 * SCREEN_CELLS, ROUNDS);
    std::printf("  %-30s %8s %8s\n", "", "wall ms", "CPU ms");
    for (const Command& c : commands) {
        std::printf("  %-30s %8.1f %8.1f  (CPU %.2f x --plain)\n", c.what, median(c.wall) * 1000, median(c.cpu) * 1000,
                    median(c.cpu) / plain);
    }
    std::printf("  ratios of CPU time:\n");
    std::printf("  --plain / iconv over one file  %6.2f   goal <= 0.8  %s\n", plain / iconv, verdict(plain <= 0.8 * iconv));
    std::printf("  --json / --plain               %6.2f   goal <= 1.3  %s\n", json / plain, verdict(json <= 1.3 * plain));
    std::printf("  --csv / --plain                %6.2f   goal <= 1.3  %s\n", csv / plain, verdict(csv <= 1.3 * plain));

    // One file: what starting talread costs against starting the bare loop
    // (the picture and archive libraries are loaded only by runs that make
    // pictures or packs).
    const std::string one_name_file = dir + ".one";
    {
        std::ofstream list(one_name_file);
        list << names.front() << '\n';
    }
    std::vector<Command> one_file = {
        {"talread --plain, one file", {talread, "--plain", names.front()}, {}, {}},
        {"cat, one file", {"cat", names.front()}, {}, {}},
        {"bare loop (C++), one file", {self, "--bare-loop", one_name_file}, {}, {}},
        {"talread, libansilove at start", {talread, "--plain", names.front()}, {}, {}},
    };
    // The last as talread was before: libansilove loaded at its start.
    std::vector<std::string> preload_env;
    for (char** e = environ; *e != nullptr; ++e) preload_env.emplace_back(*e);
    preload_env.emplace_back("LD_PRELOAD=libansilove.so.1");
    std::vector<char*> preload;
    for (std::string& e : preload_env) preload.push_back(e.data());
    preload.push_back(nullptr);
    for (int round = 0; round < ONE_FILE_ROUNDS; ++round) {
        for (Command& c : one_file) {
            const Run t = timed_run(c.args, dir, "/dev/null", &c == &one_file.back() ? preload.data() : environ);
            if (t.wall < 0) {
                std::fprintf(stderr, "bench_read: %s failed\n", c.what);
                return 1;
            }
            c.wall.push_back(t.wall);
            c.cpu.push_back(t.cpu);
        }
    }
    std::printf("  one file, median of %d interleaved runs:\n", ONE_FILE_ROUNDS);
    for (const Command& c : one_file) {
        std::printf("  %-30s %8.2f %8.2f\n", c.what, median(c.wall) * 1000, median(c.cpu) * 1000);
    }
    const double one_ratio = median(one_file[0].wall) / median(one_file[1].wall);
    std::printf("  --plain on one file / cat (wall) %5.2f   goal <= 2    %s  (CPU %.2f; libansilove at start %.2f)\n",
                one_ratio, verdict(one_ratio <= 2), median(one_file[0].cpu) / std::max(median(one_file[1].cpu), 1e-6),
                median(one_file[3].wall) / median(one_file[1].wall));
    std::filesystem::remove(one_name_file);

    const std::map<std::string, long> many = syscalls(talread, names, dir);
    const std::map<std::string, long> one = syscalls(talread, {names.front()}, dir);
    if (many.empty() || one.empty()) {
        std::printf("  system calls per file: not counted (strace did not run)\n");
    } else {
        double per_file = 0;  // what a file costs, the output's writes apart
        double writes = 0;
        std::string detail;
        for (const auto& [name, calls] : many) {
            const auto it = one.find(name);
            const double extra = static_cast<double>(calls - (it != one.end() ? it->second : 0)) / (APPLICATIONS - 1);
            if (extra < 0.0005) continue;
            if (name == "write") {
                writes += extra;
                continue;
            }
            per_file += extra;
            char part[64];
            std::snprintf(part, sizeof part, " %s %.3f", name.c_str(), extra);
            detail += part;
        }
        std::printf("  system calls per file (--json) %6.2f   goal <= 4    %s  (%s ; output writes %.3f apart)\n",
                    per_file, verdict(per_file <= 4.0005), detail.c_str(), writes);
    }
    std::filesystem::remove_all(dir);
    std::filesystem::remove(all);
    std::filesystem::remove(names_file);
    return 0;
}
