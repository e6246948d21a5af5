// Art files and the gallery, written for one application at a time: what
// `talread --export FORMATS --outdir DIR` and `talread --html DIR` do.
//
// Nothing is held but the application at hand: the gallery's cards go to a
// scratch file as they are made and only their dates and places stay in
// memory until the page is written; applications.json is written as it goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/failure.h"
#include "read/application.h"
#include "read/outdir.h"

// The art formats, as bits.
enum : unsigned {
    FORMAT_ANS = 1,
    FORMAT_BIN = 2,
    FORMAT_PNG = 4,
    FORMAT_ALL = FORMAT_ANS | FORMAT_BIN | FORMAT_PNG,
};

// Parses a comma list of "ans", "bin" and "png" into *formats; returns ""
// or what is wrong with it.
std::string parse_formats(std::string_view list, unsigned* formats);

// The modification time of file `path` (seconds since 1970), for the date in
// SAUCE and on a card.  Only the art modes ask: reading a file costs no stat.
Failure modification_time(const std::string& path, std::int64_t& mtime);

// Writes BASE.ans, BASE.bin and/or BASE.png of `app`, whose file was last
// modified at `mtime`, into `dir`.
Failure export_art(const OutDir& dir, const Application& app, const std::string& base, unsigned formats,
                   std::int64_t mtime);

struct CardPlace {
    std::int64_t mtime;
    std::uint64_t offset;
    std::uint64_t size;
};

struct Gallery {
    OutDir dir;
    PendingFile json;  // applications.json
    int cards_fd = -1;  // the scratch file of cards
    std::uint64_t cards_size = 0;
    std::vector<CardPlace> cards;  // in the order given
};

Failure open_gallery(const std::string& path, Gallery& gallery);
// The art files, a copy of the .APP file, its JSON, its card and its element
// of applications.json.
Failure add_to_gallery(Gallery& gallery, const Application& app);
// Writes index.html (newest first; files of one date in the order given) and
// completes applications.json.
Failure finish_gallery(Gallery& gallery);
// Frees what an unfinished gallery holds and removes its unfinished files.
void close_gallery(Gallery& gallery);
