// The gallery's page: index.html, a card per application.  Pure HTML and
// CSS, nothing loaded from outside its directory, readable at a phone's
// width.
//
// Rules: every text that comes from a file (answers, handles, file names)
// goes through html_escape(), in element content and in attribute values
// alike; every link and image source is a name this program made
// (claim_base() in outdir.h), percent-encoded, relative to the page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "read/application.h"

// `text` with & < > " ' written as character references.
std::string html_escape(std::string_view text);

// `name` with every byte but ASCII letters, digits, "-", ".", "_" and "~"
// percent-encoded, so that it is a relative URL that names only itself.
std::string url_name(std::string_view name);

// YYYY-MM-DD of `mtime` (seconds since 1970) in UTC.
std::string iso_date(std::int64_t mtime);

// The card of `app`, whose files in the gallery are BASE.png, BASE.APP,
// BASE.ans, BASE.bin and BASE.json: the handle, role or "incomplete", the
// file's name and date (`mtime`), the picture, the links, and the text view.
std::string card_html(const Application& app, const std::string& base, std::int64_t mtime);

// The page around `count` cards.
std::string page_head(std::size_t count);
std::string page_tail();
