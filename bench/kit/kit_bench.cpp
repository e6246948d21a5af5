// SPDX-License-Identifier: MIT
// The kit benchmark: what a kit costs at start, and how its first screen
// goes out.
//
//     kit_bench KIT_DIR
//
// Start: the built-in kit taken (it is compiled in), and KIT_DIR's kit and
// the built-in kit exported into a temporary directory each loaded and
// checked, ROUNDS times; the median and the slowest load (goal: at most
// 1 ms).  First screen: the main screen with its menu as the run first puts
// it on view, for the built-in kit and KIT_DIR's, sent by the renderer in
// each output profile, beside the better of the one-pass optimum and the
// colour-pass floor (tests/support/bound.h; goal: at most 1.02x it).  Every
// painting is replayed in the tests' model terminal.  Status 1 when a goal
// is missed or a painting is not exact.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/run.h"
#include "console/render.h"
#include "kit/export.h"
#include "kit/load.h"
#include "support/bound.h"
#include "support/memory_terminal.h"
#include "support/screen_model.h"
#include "support/temp_dir.h"

namespace {

constexpr int ROUNDS = 200;
constexpr double LOAD_GOAL_MS = 1.0;
constexpr double BYTES_GOAL = 1.02;

struct BenchProfile {
    const char* name;
    Profile profile;
};

const BenchProfile PROFILES[] = {
    // name                  emulation            charset         rep
    {"xterm utf8",           {Emulation::XTERM,    Charset::UTF8,  false}},
    {"xterm utf8 +REP",      {Emulation::XTERM,    Charset::UTF8,  true}},
    {"xterm cp437",          {Emulation::XTERM,    Charset::CP437, false}},
    {"xterm cp437 +REP",     {Emulation::XTERM,    Charset::CP437, true}},
    {"ansi-bbs cp437",       {Emulation::ANSI_BBS, Charset::CP437, false}},
    {"ansi-bbs utf8",        {Emulation::ANSI_BBS, Charset::UTF8,  false}},
};

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The median and the slowest of ROUNDS loads of `dir`; false when it does
// not load.
bool time_loads(const std::string& dir, double& median, double& slowest) {
    std::vector<double> ms;
    for (int i = 0; i < ROUNDS; ++i) {
        Kit kit = builtin_kit();
        const auto t0 = std::chrono::steady_clock::now();
        const std::vector<std::string> faults = load_kit(dir, kit);
        ms.push_back(ms_since(t0));
        if (!faults.empty()) {
            std::printf("  %s: %s\n", dir.c_str(), faults.front().c_str());
            return false;
        }
    }
    std::sort(ms.begin(), ms.end());
    median = ms[ms.size() / 2];
    slowest = ms.back();
    return true;
}

// The first frame the run puts on view with `kit`: its main screen and menu.
MemoryTerminal::Frame first_frame(const Kit& kit) {
    TempDir dir;
    MemoryTerminal term;
    term.queue({27});
    RunSettings settings;
    settings.kit = &kit;
    Console con(term);
    run(con, dir.fd, settings);
    return term.frames.front();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kit_bench KIT_DIR\n");
        return 2;
    }
    bool ok = true;
    std::printf("Start (goal: a kit loaded and checked in at most %.1f ms), %d rounds\n", LOAD_GOAL_MS, ROUNDS);
    const auto t0 = std::chrono::steady_clock::now();
    const Kit& built = builtin_kit();
    std::printf("  %-34s %8.4f ms (compiled in)\n", "built-in kit taken", ms_since(t0));
    TempDir exported;
    if (const Failure f = export_kit(built, exported.at("kit"), "20270103")) {
        std::printf("  %s", f.line().c_str());
        return 1;
    }
    const std::pair<const char*, std::string> kits[] = {{"built-in kit exported, loaded", exported.at("kit")},
                                                        {"the given kit, loaded", argv[1]}};
    for (const auto& [name, dir] : kits) {
        double median = 0, slowest = 0;
        if (!time_loads(dir, median, slowest)) return 1;
        const bool met = median <= LOAD_GOAL_MS;
        ok = ok && met;
        std::printf("  %-34s %8.4f ms median, %.4f ms slowest %s\n", name, median, slowest, met ? "ok" : "MISSED");
    }

    Kit given = built;
    if (!load_kit(argv[1], given).empty()) return 1;
    const std::pair<const char*, const Kit*> screens[] = {{"built-in", &built}, {given.group.c_str(), &given}};
    std::printf("\nFirst screen, bytes (goal: at most %.2fx the better of the one-pass optimum and the floor)\n",
                BYTES_GOAL);
    std::printf("  %-18s %-12s %6s %6s %6s %7s %s\n", "profile", "kit", "sent", "1-pass", "floor", "/best", "replayed");
    for (const BenchProfile& bp : PROFILES) {
        for (const auto& [name, kit] : screens) {
            const MemoryTerminal::Frame f = first_frame(*kit);
            ScreenModel model(SCREEN_COLS, SCREEN_ROWS, model_of(bp.profile));
            const BoundFrame one = one_pass_and_lower_bound(bp.profile, model, false, f.video.data(), f.cursor);
            const BoundFrame floor = colour_pass_floor(bp.profile, model, false, f.video.data(), f.cursor);
            const std::size_t best = std::min(one.bytes.size(), floor.bytes.size());
            Renderer renderer(bp.profile);
            std::string sent;
            renderer.frame(f.video.data(), f.cursor, sent);
            model.feed(sent);
            const bool exact = one.exact && floor.exact && model_shows(model, f.video.data(), f.cursor);
            const double ratio = static_cast<double>(sent.size()) / static_cast<double>(best);
            ok = ok && exact && ratio <= BYTES_GOAL;
            std::printf("  %-18s %-12s %6zu %6zu %6zu %6.3fx %s%s\n", bp.name, name, sent.size(), one.bytes.size(),
                        floor.bytes.size(), ratio, exact ? "exact" : "NOT EXACT", ratio <= BYTES_GOAL ? "" : " MISSED");
        }
    }
    return ok ? 0 : 1;
}
