// SPDX-License-Identifier: MIT
// Benchmark: what the group's reviews cost talread.  The same 10,000
// applications in two folders: one without any review file, one where every
// third application has a review of 5 lines (three votes, a note, a status).
// Over each: `talread --list`, and the gallery's second run (`--html` into a
// gallery made from the same files, so nothing is drawn and the time is the
// reading, the pages and the reviews).  Every command is a fresh process,
// ROUNDS runs interleaved; medians of wall and CPU time.  Goal: with reviews
// at most 1.3 times the time without, judged on CPU time.
//
// Then what a review costs an inbox that has none: the open of a review file
// that is not there, timed here 10,000 times, beside --list's time per
// application.
//
// usage: bench_review TALREAD WORK_DIR
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "read/review.h"
#include "sample_applications.h"
#include "timed_run.h"

namespace {

constexpr int APPLICATIONS = 10000;
constexpr int ROUNDS = 9;
constexpr double GOAL = 1.3;

// The review of application `n`: three members' votes, a note, a status.
std::string review_of(int n, std::int64_t now) {
    std::string out;
    for (const char* member : {"nyx", "vael", "orb"}) {
        out += review_line({now + n, member, What::VOTE, (n + member[0]) % 3 ? "yes" : "no"});
    }
    out += review_line({now + n, "nyx", What::NOTE, "clean code, fast; asked for a second demo"});
    out += review_line({now + n, "orb", What::STATUS, STATUSES[static_cast<std::size_t>(n % 4)].name});
    return out;
}

// Writes the applications into `dir` (each a minute older than the one
// before, from `now`), with `reviews` a review file beside every third;
// false on failure.
bool make_applications(const std::string& dir, bool reviews, std::time_t now, std::vector<std::string>& names) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    names.clear();
    std::uint32_t seed = 3;
    for (int n = 0; n < APPLICATIONS; ++n) {
        const std::string name = write_sample(dir, n, seed, true, now - n * 60L);
        if (name.empty()) return false;
        if (reviews && n % 3 == 0) {
            std::ofstream r(review_path(dir + "/" + name), std::ios::binary);
            r << review_of(n, now);
            if (!r) return false;
        }
        names.push_back(name);
    }
    std::ofstream list(dir + "/names.txt");
    for (const std::string& n : names) list << n << '\n';
    return static_cast<bool>(list);
}

// Seconds per open(2) of a review file that is not there, over `names` in `dir`.
double missing_open(const std::string& dir, const std::vector<std::string>& names) {
    const auto start = std::chrono::steady_clock::now();
    int found = 0;
    for (const std::string& n : names) {
        const int fd = open(review_path(dir + "/" + n).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ++found;
            close(fd);
        }
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return found == 0 ? s / static_cast<double>(names.size()) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_review TALREAD WORK_DIR\n");
        return 2;
    }
    const std::string talread = std::filesystem::absolute(argv[1]).string();
    const std::string work = std::filesystem::absolute(argv[2]).string();
    const std::string plain = work + "/plain";
    const std::string reviewed = work + "/reviewed";
    std::vector<std::string> names;
    const std::time_t now = std::time(nullptr);
    if (!make_applications(reviewed, true, now, names) || !make_applications(plain, false, now, names)) {
        std::fprintf(stderr, "bench_review: cannot write the applications into %s\n", work.c_str());
        return 1;
    }
    struct Command {
        const char* what;
        std::vector<std::string> args;
        std::string dir;
        std::vector<double> wall;
        std::vector<double> cpu;
    };
    const auto list = [&](const std::string& dir) {
        return std::vector<std::string>{talread, "--list", "--files-from", dir + "/names.txt"};
    };
    const auto html = [&](const std::string& dir) {
        return std::vector<std::string>{talread, "--html", dir + ".gallery", "--files-from", dir + "/names.txt"};
    };
    std::vector<Command> commands = {
        {"--list, no review", list(plain), plain, {}, {}},
        {"--list, a third reviewed", list(reviewed), reviewed, {}, {}},
        {"gallery again, no review", html(plain), plain, {}, {}},
        {"gallery again, a third reviewed", html(reviewed), reviewed, {}, {}},
    };
    // The first run draws every picture: made before the timing, once, and
    // copied for the reviewed folder (the same bytes and times: nothing is
    // drawn again there).
    bool ok = timed_run(html(plain), plain).wall >= 0;
    std::error_code copied;
    std::filesystem::copy(plain + ".gallery", reviewed + ".gallery", copied);
    ok = ok && !copied && timed_run(html(reviewed), reviewed).wall >= 0;
    sync();
    for (int round = 0; ok && round < ROUNDS; ++round) {
        for (Command& c : commands) {
            const Run r = timed_run(c.args, c.dir);
            ok = ok && r.wall >= 0;
            c.wall.push_back(r.wall);
            c.cpu.push_back(r.cpu);
        }
    }
    if (!ok) {
        std::fprintf(stderr, "bench_review: a run failed\n");
        return 1;
    }
    std::printf("talread over %d applications, a review of 5 lines beside every third, median of %d interleaved runs:\n",
                APPLICATIONS, ROUNDS);
    std::printf("  %-34s %9s %9s\n", "", "wall ms", "CPU ms");
    for (const Command& c : commands) {
        std::printf("  %-34s %9.1f %9.1f\n", c.what, median(c.wall) * 1000, median(c.cpu) * 1000);
    }
    bool met = true;
    for (std::size_t i = 0; i < commands.size(); i += 2) {
        const double cpu = median(commands[i + 1].cpu) / median(commands[i].cpu);
        const double wall = median(commands[i + 1].wall) / median(commands[i].wall);
        met = met && cpu <= GOAL;
        std::printf("  %-34s CPU %.2f x, wall %.2f x without\n", commands[i + 1].what, cpu, wall);
    }
    std::printf("  goal: with reviews at most %.1f x the CPU time without: %s\n", GOAL, met ? "met" : "MISSED");
    const double probe = missing_open(plain, names);
    const double per_app = median(commands[0].wall) / APPLICATIONS;
    std::printf("  a missing review file's open: %.2f us per application, %.0f%% of --list's %.2f us\n", probe * 1e6,
                100 * probe / per_app, per_app * 1e6);
    std::filesystem::remove_all(work);
    return met ? 0 : 1;
}
