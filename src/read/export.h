// SPDX-License-Identifier: MIT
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
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/failure.h"
#include "read/application.h"
#include "read/outdir.h"

// The art formats, as bits.
enum : unsigned {
    FORMAT_ANS = 1,
    FORMAT_BIN = 2,
    FORMAT_PNG = 4,
    FORMAT_ALL = FORMAT_ANS | FORMAT_BIN | FORMAT_PNG,
};

// Parses a comma list of "ans", "bin" and "png" into `formats`; fails with
// what is wrong with it.
Failure parse_formats(std::string_view list, unsigned& formats);

// Writes BASE.ans, BASE.bin and/or BASE.png of `app`, whose file was last
// modified at `mtime`, into `dir`.
Failure export_art(const OutDir& dir, const Application& app, const std::string& base, unsigned formats,
                   std::int64_t mtime);

// Where an application's parts of the pages wait in the scratch file: its
// table row and its card, back to back from `offset`.
struct CardPlace {
    std::int64_t mtime;
    std::size_t page;         // page_of() the application
    std::size_t status_page;  // status_page_of() it
    std::uint64_t offset;
    std::uint32_t row;
    std::uint32_t card;
};

// Where a feed entry waits in the scratch file, and its time.
struct FeedPlace {
    std::int64_t time;
    std::uint64_t offset;
    std::uint32_t size;
};

// What an earlier run rendered for a base name, as its applications.json
// records it.
struct Rendered {
    std::string sha256;  // hex, of the .APP file's bytes
    std::int64_t mtime;
    std::string json_sha256;  // hex, of its .json document
};

struct Gallery {
    OutDir dir;
    PendingFile json;  // applications.json
    int cards_fd = -1;  // the scratch file of rows, cards and entries
    std::uint64_t cards_size = 0;
    std::vector<CardPlace> cards;  // in the order given
    std::vector<FeedPlace> feed;   // each application's entry and its status changes, in the order given
    std::unordered_map<std::string, Rendered> earlier;
    std::unordered_set<std::string> files;  // the folder's regular files when it was opened
    std::size_t rendered = 0;  // applications whose art this run drew
    std::string feed_id;
    const Kit* kit = &builtin_kit();  // the kit every application was read by
};

// The newest entries the feed holds.
inline constexpr std::size_t FEED_ENTRIES = 50;

// Opens DIR and reads what its applications.json, if any, says was rendered.
Failure open_gallery(const std::string& path, Gallery& gallery, OutDirModes modes = {}, const Kit& kit = builtin_kit());
// The art files and a copy of the .APP file (unless an earlier run made
// them of the same bytes and time and they are all still there), its JSON,
// its row, card and feed entry, and its element of applications.json.
Failure add_to_gallery(Gallery& gallery, const Application& app);
// Writes index.html (the table, then the cards, newest first; files of one
// date in the order given), the role and status pages and feed.xml (the
// FEED_ENTRIES newest entries), and completes applications.json.
Failure finish_gallery(Gallery& gallery);
// Frees what an unfinished gallery holds and removes its unfinished files.
void close_gallery(Gallery& gallery);
