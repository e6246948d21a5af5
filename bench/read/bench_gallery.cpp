// Benchmark: applications to a gallery with all three art formats
// (`talread --html DIR FILE...`): time per application (wall and CPU of the
// one talread process, single-threaded) and its peak memory, for 1,000
// applications and for 2,000 (peak memory must not grow with the number).
//
// usage: bench_gallery TALREAD WORK_DIR
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/forms.h"
#include "read/application.h"
#include "sample_applications.h"
#include "screens/images.h"

extern char** environ;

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
        Record general;
        Record second;
        sample_application(n, seed, general, second);
        char name[32];
        std::snprintf(name, sizeof name, "A%05d.APP", n);
        const std::string path = dir + "/" + name;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr) return {};
        std::fwrite(general.data(), 1, general.size(), f);
        if (n % 10 != 9) std::fwrite(second.data(), 1, second.size(), f);
        std::fclose(f);
        const timespec times[2] = {{now - n * 86400L, 0}, {now - n * 86400L, 0}};
        utimensat(AT_FDCWD, path.c_str(), times, 0);
        names.emplace_back(name);
    }
    return names;
}

struct Run {
    double wall = -1;  // seconds
    double cpu = -1;   // user + system seconds
    long rss_kib = -1;
};

Run timed_run(const std::vector<std::string>& args, const std::string& dir) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    Run r;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return r;
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return r;
    r.wall = std::chrono::duration<double>(end - start).count();
    r.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
            static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    r.rss_kib = ru.ru_maxrss;
    return r;
}

// The best of ROUNDS runs over `count` applications; false when one failed.
bool measure(const std::string& talread, const std::string& work, int count, Run* best) {
    const std::string src = work + "/applications";
    const std::vector<std::string> names = make_applications(src, count);
    if (names.empty()) return false;
    std::vector<std::string> args = {talread, "--html", work + "/gallery"};
    args.insert(args.end(), names.begin(), names.end());
    for (int i = 0; i < ROUNDS; ++i) {
        std::filesystem::remove_all(work + "/gallery");
        const Run r = timed_run(args, src);
        if (r.wall < 0) return false;
        if (best->wall < 0 || r.wall < best->wall) *best = r;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_gallery TALREAD WORK_DIR\n");
        return 2;
    }
    const std::string talread = std::filesystem::absolute(argv[1]).string();
    const std::string work = std::filesystem::absolute(argv[2]).string();
    std::printf("talread --html, all three formats, best of %d runs:\n", ROUNDS);
    for (int count : {1000, 2000}) {
        Run best;
        if (!measure(talread, work, count, &best)) {
            std::fprintf(stderr, "bench_gallery: a run over %d applications failed\n", count);
            return 1;
        }
        std::printf("  %5d applications  %7.2f ms each (CPU %5.2f ms)  peak memory %6.1f MB\n", count,
                    best.wall * 1000 / count, best.cpu * 1000 / count, static_cast<double>(best.rss_kib) / 1024.0);
    }
    std::printf("  goals: under 20 ms per application, peak memory under 50 MB\n");
    std::filesystem::remove_all(work);
    return 0;
}
