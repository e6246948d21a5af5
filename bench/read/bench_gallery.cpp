// SPDX-License-Identifier: MIT
// Benchmark: applications to a gallery with all three art formats
// (`talread --html DIR FILE...`) and to an art pack (`talread --pack`): time
// per application (wall and CPU of the one talread process, single-threaded)
// and its peak memory.  The gallery's first run over 1,000 applications and
// over 10,000 (peak memory must not grow with the number), then its second
// run over those 10,000 and one new file (goal: at most 1 s); the pack of
// 1,000.
//
// usage: bench_gallery TALREAD WORK_DIR
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kit/forms.h"
#include "read/application.h"
#include "sample_applications.h"
#include "timed_run.h"
#include "screens/images.h"

namespace {

constexpr int ROUNDS = 2;

// Writes `count` applications (one in ten incomplete, each a day older than
// the one before) into `dir`; returns their names.
std::vector<std::string> make_applications(const std::string& dir, int count) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::vector<std::string> names;
    std::uint32_t seed = 7;
    const time_t now = time(nullptr);
    for (int n = 0; n < count; ++n) {
        const std::string name = write_sample(dir, n, seed, n % 10 != 9, now - n * 86400L);
        if (name.empty()) return {};
        names.push_back(name);
    }
    return names;
}

// The best of `rounds` runs of `args` in `src`, each after `before`; false
// when one failed.
template <typename Before>
bool best_of(int rounds, const std::vector<std::string>& args, const std::string& src, Before before, Run* best) {
    for (int i = 0; i < rounds; ++i) {
        before(i);
        const Run r = timed_run(args, src);
        if (r.wall < 0) return false;
        if (best->wall < 0 || r.wall < best->wall) *best = r;
    }
    return true;
}

void report(const char* what, int count, const Run& r) {
    std::printf("  %-42s %5d  %8.2f ms each (CPU %5.2f ms)  %8.1f ms in all  peak memory %6.1f MB\n", what, count,
                r.wall * 1000 / count, r.cpu * 1000 / count, r.wall * 1000, static_cast<double>(r.rss_kib) / 1024.0);
}

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& names) {
    args.insert(args.end(), names.begin(), names.end());
    return args;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_gallery TALREAD WORK_DIR\n");
        return 2;
    }
    const std::string talread = std::filesystem::absolute(argv[1]).string();
    const std::string work = std::filesystem::absolute(argv[2]).string();
    const std::string src = work + "/applications";
    const std::string gallery = work + "/gallery";
    const auto fresh = [&](int) { std::filesystem::remove_all(gallery); };
    std::printf("talread --html (all three formats) and --pack, best of %d runs (one for 10,000):\n", ROUNDS);
    bool ok = true;
    std::vector<std::string> names = make_applications(src, 1000);
    Run first_1000, pack_1000;
    ok = ok && !names.empty() && best_of(ROUNDS, with({talread, "--html", gallery}, names), src, fresh, &first_1000);
    if (ok) report("gallery, first run", 1000, first_1000);
    ok = ok && best_of(ROUNDS, with({talread, "--pack", work + "/PACK.ZIP"}, names), src, [](int) {}, &pack_1000);
    if (ok) report("pack", 1000, pack_1000);

    names = make_applications(src, 10000);
    Run first_10000, second;
    ok = ok && !names.empty() && best_of(1, with({talread, "--html", gallery}, names), src, fresh, &first_10000);
    if (ok) report("gallery, first run", 10000, first_10000);
    // Each round one more new file, newer than all the others.
    std::vector<std::string> grown = names;
    double slowest = 0;
    for (int i = 0; ok && i < ROUNDS + 3; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "N%05d.APP", i);
        std::filesystem::copy_file(src + "/" + names[static_cast<std::size_t>(i)], src + "/" + name);
        const time_t later = time(nullptr) + 60 + i;
        const timespec times[2] = {{later, 0}, {later, 0}};
        utimensat(AT_FDCWD, (src + "/" + name).c_str(), times, 0);
        grown.emplace_back(name);
        const Run r = timed_run(with({talread, "--html", gallery}, grown), src);
        ok = r.wall >= 0;
        if (ok && (second.wall < 0 || r.wall < second.wall)) second = r;
        slowest = std::max(slowest, r.wall);
    }
    if (ok) {
        report("gallery, second run, one new file", 10001, second);
        std::printf("  %-42s        slowest of %d rounds %8.1f ms\n", "", ROUNDS + 3, slowest * 1000);
        std::printf("  goals: under 20 ms per application, peak memory under 50 MB and flat, a second run with one\n"
                    "  new file among 10,000 at most 1000 ms: %s\n",
                    second.wall <= 1.0 ? "met" : "MISSED");
    } else {
        std::fprintf(stderr, "bench_gallery: a run failed\n");
    }
    std::filesystem::remove_all(work);
    return ok ? 0 : 1;
}
