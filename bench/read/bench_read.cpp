// Benchmark: 10,000 applications converted to plain text by one talread run,
// against `iconv -f CP437 -t UTF-8` over the same files (which does not even
// make lines).  Prints the best of a few runs of each.
//
// usage: bench_read TALREAD WORK_DIR
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/forms.h"
#include "read/application.h"
#include "screens/images.h"

extern char** environ;

namespace {

constexpr int APPLICATIONS = 10000;
constexpr int ROUNDS = 5;

// Printable code page 437 bytes for the answers: ASCII letters and digits,
// accented letters and blocks.
constexpr char ANSWER_BYTES[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 "
    "\x81\x82\x84\x86\x8e\x94\x99\x9a\xa4\xa5\xb0\xb1\xb2\xdb";

// Fills every gap of `form` in `record` with answers drawn from `seed`.
void fill(Record& record, const Form& form, std::uint32_t& seed) {
    for (const Field& f : form.fields) {
        for (int i = 0; i + 1 < f.limit; ++i) {
            seed = seed * 1664525u + 1013904223u;
            record[static_cast<std::size_t>((f.row - 1) * 80 + f.col - 1 + i)] =
                static_cast<std::uint8_t>(ANSWER_BYTES[(seed >> 8) % (sizeof ANSWER_BYTES - 1)]);
        }
    }
}

Record record_of(const std::uint8_t* image) {
    Record r{};
    for (std::size_t i = 0; i < r.size(); ++i) r[i] = image[2 * i];
    return r;
}

// Writes the applications into `dir`; returns their names.
std::vector<std::string> make_applications(const std::string& dir) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::vector<std::string> names;
    std::uint32_t seed = 1;
    for (int n = 0; n < APPLICATIONS; ++n) {
        const Form& role = *role_form(1 + n % 4);
        Record general = record_of(IMAGE_GEN);
        Record second = record_of(role.image);
        fill(general, FORM_GEN, seed);
        fill(second, role, seed);
        char name[32];
        std::snprintf(name, sizeof name, "A%05d.APP", n);
        std::FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
        if (f == nullptr) return {};
        std::fwrite(general.data(), 1, general.size(), f);
        std::fwrite(second.data(), 1, second.size(), f);
        std::fclose(f);
        names.emplace_back(name);
    }
    return names;
}

// Runs argv in `dir` with standard output to /dev/null; returns the seconds
// it took, or -1 when it could not run or did not exit with 0.
double timed_run(const std::vector<std::string>& args, const std::string& dir) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::chrono::duration<double>(end - start).count();
}

double best_of(const std::vector<std::string>& args, const std::string& dir) {
    double best = -1;
    for (int i = 0; i < ROUNDS; ++i) {
        const double t = timed_run(args, dir);
        if (t < 0) return -1;
        if (best < 0 || t < best) best = t;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_read TALREAD WORK_DIR\n");
        return 2;
    }
    const std::string talread = std::filesystem::absolute(argv[1]).string();
    const std::string dir = argv[2];
    const std::vector<std::string> names = make_applications(dir);
    if (names.empty()) {
        std::fprintf(stderr, "bench_read: cannot write the applications into %s\n", dir.c_str());
        return 1;
    }
    std::vector<std::string> ours = {talread, "--plain"};
    std::vector<std::string> theirs = {"iconv", "-f", "CP437", "-t", "UTF-8"};
    ours.insert(ours.end(), names.begin(), names.end());
    theirs.insert(theirs.end(), names.begin(), names.end());
    const double t_ours = best_of(ours, dir);
    const double t_theirs = best_of(theirs, dir);
    if (t_ours < 0 || t_theirs < 0) {
        std::fprintf(stderr, "bench_read: a run failed (talread %.3f s, iconv %.3f s)\n", t_ours, t_theirs);
        return 1;
    }
    std::printf("%d applications (%d bytes each), best of %d runs:\n", APPLICATIONS, 4000, ROUNDS);
    std::printf("  talread --plain              %8.1f ms\n", t_ours * 1000);
    std::printf("  iconv -f CP437 -t UTF-8      %8.1f ms\n", t_theirs * 1000);
    std::printf("  talread / iconv              %8.2f\n", t_ours / t_theirs);
    std::filesystem::remove_all(dir);
    return 0;
}
