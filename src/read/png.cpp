// SPDX-License-Identifier: MIT
#include "read/png.h"

#include <sys/mman.h>

#include <ansilove.h>

#include "read/dynlib.h"

namespace {

// libansilove, loaded at the first picture: it brings libgd and some fifty
// objects behind it, which a run that makes no picture never pays for.
struct AnsiloveApi {
    decltype(&ansilove_init) init;
    decltype(&ansilove_binary) binary;
    decltype(&ansilove_error) error;
    decltype(&ansilove_clean) clean;
};

Failure ansilove_api(const AnsiloveApi*& out) {
    static AnsiloveApi api{};
    static const Failure loaded = [] {
        const Symbol symbols[] = {
            {"ansilove_init", slot_of(api.init)},
            {"ansilove_binary", slot_of(api.binary)},
            {"ansilove_error", slot_of(api.error)},
            {"ansilove_clean", slot_of(api.clean)},
        };
        return load_library("libansilove.so.1", symbols, std::size(symbols));
    }();
    out = &api;
    return loaded;
}

}  // namespace

// libansilove's pitfalls, and how they are avoided here:
// - ansilove_binary() takes the width from options.columns and, when it is 0,
//   assumes 160 columns (a SAUCE record is not looked at, and its bytes would
//   be drawn as cells): columns is set to 80 and only the 8000 cell bytes are
//   handed over, so the height comes out as 8000 / 2 / 80 = 50 rows.
// - ansilove_init() zeroes the options, so they are set after it.
// - ansilove_clean() munmap()s ctx.buffer unless it is MAP_FAILED, as if
//   ansilove_loadfile() had mapped it: a buffer of ours is put back to
//   MAP_FAILED before the clean-up, which then frees only the PNG.
// - Without iCE colours the library takes 8 off a background above 8, but not
//   off 8 itself, so the blink bit on a black background would draw dark grey:
//   the blink bit is masked here before the library sees the cells.
Failure png_of(const Picture& pic, std::string& png) {
    const AnsiloveApi* lib = nullptr;
    if (Failure f = ansilove_api(lib)) return Failure("libansilove", f.text);
    Picture cells = pic;
    for (std::size_t i = 1; i < cells.size(); i += 2) cells[i] &= 0x7F;
    ansilove_ctx ctx{};
    ansilove_options options{};
    if (lib->init(&ctx, &options) != 0) return Failure("libansilove", "cannot initialise");
    options.columns = ART_COLS;
    options.bits = 9;
    options.font = ANSILOVE_FONT_CP437;
    options.icecolors = false;
    ctx.buffer = cells.data();
    ctx.length = cells.size();
    ctx.maplen = 0;
    const int rc = lib->binary(&ctx, &options);
    Failure failure;
    if (rc != 0 || ctx.png.buffer == nullptr || ctx.png.length <= 0) {
        const char* why = lib->error(&ctx);
        failure = Failure("libansilove", why != nullptr && *why != '\0' ? why : "cannot render");
    } else {
        png.assign(reinterpret_cast<const char*>(ctx.png.buffer), static_cast<std::size_t>(ctx.png.length));
    }
    ctx.buffer = static_cast<std::uint8_t*>(MAP_FAILED);
    ctx.length = 0;
    lib->clean(&ctx);
    return failure;
}
