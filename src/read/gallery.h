// SPDX-License-Identifier: MIT
// The gallery's pages: index.html (a triage table of every application,
// then a card per application), a page per role holding that role's rows
// of the table (musician.html, coder.html, artist.html, dist.html,
// incomplete.html) and one per review status (undecided.html, trial.html,
// accepted.html, declined.html), and feed.xml, an Atom feed (RFC 4287) of
// the newest applications and status changes.
// Pure HTML and CSS, nothing loaded from outside its directory, readable at
// a phone's width.
//
// Rules: every text that comes from a file (answers, handles, file names)
// goes through html_escape(), in element content and in attribute values
// alike, and in the feed; every link and image source is a name this
// program made (claim_base() in outdir.h), percent-encoded, relative to the
// page.  A card's id is "app-" and its base name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "read/application.h"
#include "read/sha256.h"

// `text` with & < > " ' written as character references.
std::string html_escape(std::string_view text);

// `name` with every byte but ASCII letters, digits, "-", ".", "_" and "~"
// percent-encoded, so that it is a relative URL that names only itself.
std::string url_name(std::string_view name);

// YYYY-MM-DD of `mtime` (seconds since 1970) in UTC.
std::string iso_date(std::int64_t mtime);

// The pages beside the index: one per role of ROLES, in its order, then the
// incomplete applications' (number ROLES.size()), then one per status of
// STATUSES, in its order.
std::size_t page_count(const Kit& kit = builtin_kit());

// The page of `app`'s kind (0 .. ROLES.size()), that of its status, and a
// page's file name.
std::size_t page_of(const Application& app);
std::size_t status_page_of(const Application& app);
std::string page_name(std::size_t page, const Kit& kit = builtin_kit());

// The card of `app`, whose files in the gallery are BASE.png, BASE.APP,
// BASE.ans, BASE.bin and BASE.json: the handle, role or "incomplete", the
// file's name and date (`mtime`), the picture (loaded lazily), the links,
// and the text view.
std::string card_html(const Application& app, const std::string& base, std::int64_t mtime);

// The triage table's row of `app`: handle (a link to its card), role or
// "incomplete", status, votes ("2 yes 1 no"), real name, city / country,
// age, groups, date.
std::string row_html(const Application& app, const std::string& base, std::int64_t mtime);

// The same summary as one line of text, for `talread --list`, without its
// line end: file, time (ISO_UTC), handle, role or "incomplete", real name,
// status, votes, separated by Tabs (no field holds one: a typed Tab is its
// glyph, a name's Tab \x09); list_header() names the columns.
std::string list_line(const Application& app, std::int64_t mtime);
std::string list_header();

// A page's start: its title, the links to every page with the number of
// applications on each (`counts` by page, `total` on the index), and the
// table's head; then rows, table_end(), and for the index the cards and
// page_tail().
std::string page_head(const std::string& title, std::size_t total, std::span<const std::size_t> counts,
                      const Kit& kit = builtin_kit());
std::string table_end();
std::string page_tail();

// The feed's start: its id (`feed_id`, a URN) and the time of its newest
// entry; then entries and feed_tail().
std::string feed_head(const std::string& feed_id, std::int64_t updated, const Kit& kit = builtin_kit());
// The entry of `app`, whose file's SHA-256 is `hash`: a new id whenever the
// file changes, so feed readers show the changed application again.
std::string feed_entry(const Application& app, const std::string& base, std::int64_t mtime, const Sha256& hash);
// An entry for each change of `app`'s status (a status line that sets
// another status than the one before), with its time.
struct FeedEntry {
    std::int64_t time;
    std::string xml;
};
std::vector<FeedEntry> status_entries(const Application& app, const std::string& base);
std::string feed_tail();

// "urn:uuid:" and a UUID made from the first 16 bytes of `hash`.
std::string urn_of(const Sha256& hash);
