// SPDX-License-Identifier: MIT
// talread: shows and exports received .APP files.
//
// Exit status: 0 when every file was read, 1 when any was not (or the output
// could not be written, or a list of names could not be read), 2 on a usage
// error.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "console/profile.h"
#include "kit/load.h"
#include "read/application.h"
#include "read/export.h"
#include "read/gallery.h"
#include "read/output.h"
#include "read/pack.h"
#include "read/review.h"

namespace {

enum class Mode { TEXT, PLAIN, JSON, JSON_LINES, CSV, LIST, EXPORT, HTML, PACK };

struct Options {
    Mode mode = Mode::TEXT;
    bool mode_given = false;
    bool help = false;
    bool version = false;
    bool nul_lists = false;                // -0: the lists are NUL-separated
    std::vector<std::string> files;        // named on the command line
    std::vector<std::string> lists;        // --files-from, in order
    unsigned formats = 0;                  // --export
    std::string outdir;                    // --outdir
    std::string html_dir;                  // --html
    std::string pack;                      // --pack
    bool shared = false;                   // --public
    bool with_reviews = false;             // --with-reviews
    bool no_header = false;                // --no-header
    std::optional<Status> only;            // --status: the applications shown
    // What a review command writes, in this order: --review, --vote, --note.
    std::optional<Status> review;
    std::optional<bool> vote;
    std::optional<std::string> note;
    std::optional<std::string> by;         // --by
    std::string kit;                       // --kit: "", the built-in kit
    bool writes_review() const { return review || vote || note; }
};

constexpr const char* USAGE =
    "Usage: talread [--plain | --json | --json-lines | --csv | --list] [--files-from LIST [-0]] FILE...\n"
    "       talread --export FORMATS --outdir DIR [--public] [--files-from LIST [-0]] FILE...\n"
    "       talread --html DIR [--public] [--files-from LIST [-0]] FILE...\n"
    "       talread --pack FILE.ZIP [--with-reviews] [--public] [--files-from LIST [-0]] FILE...\n"
    "       talread --review STATUS | --vote yes|no | --note TEXT [--by NAME] [--public] FILE...\n"
    "Shows received applications (.APP files) of TALVERIMOND, or of the group whose\n"
    "kit --kit names, or exports their answers; keeps the group's review of each\n"
    "beside it (FILE.review).\n"
    "\n"
    "  (no option)        both screens of each file as the applicant saw them, in\n"
    "                     colour on a terminal, plain text when piped\n"
    "  --plain            plain text, trailing blanks trimmed\n"
    "  --json             one JSON array, an object per file\n"
    "  --json-lines       one JSON object a line, a line per file\n"
    "  --csv              CSV (RFC 4180) with a header row, a row per file\n"
    "  --list             a header line, then a line per file, newest first: file,\n"
    "                     time, handle, role or incomplete, real name, status,\n"
    "                     votes, separated by Tabs\n"
    "  --no-header        --list without its header line\n"
    "  --status STATUS    only the applications of STATUS (undecided, trial,\n"
    "                     accepted, declined)\n"
    "  --export FORMATS   scene art files of both screens, one per format of the\n"
    "                     comma list FORMATS (ans, bin, png), named after each file\n"
    "  --outdir DIR       the directory --export writes into\n"
    "  --html DIR         a gallery in DIR: index.html, applications.json and each\n"
    "                     file's .APP, .ans, .bin, .png and .json\n"
    "  --pack FILE.ZIP    an art pack: FILE_ID.DIZ, each file's .APP, .ANS, .BIN and\n"
    "                     .PNG, ANSWERS.CSV and APPLICATIONS.JSON in one ZIP archive\n"
    "  --kit DIR          read by the group's kit in DIR (talapply-kit(5)): its\n"
    "                     forms, keys and name\n"
    "  --with-reviews     --pack with each application's status and votes in its\n"
    "                     CSV and JSON (without it the pack holds no review)\n"
    "  --public           files readable by others as the umask allows (without it\n"
    "                     0600, new folders 0700: they hold personal data)\n"
    "\n"
    "The group's review, appended to each FILE.review:\n"
    "  --review STATUS    set the status: undecided, trial, accepted or declined\n"
    "  --vote yes|no      your vote; a later one replaces your earlier one\n"
    "  --note TEXT        a note, alone or with --review or --vote\n"
    "  --by NAME          who you are (default: your login name)\n"
    "\n"
    "A whole decision:\n"
    "  talread --list --status undecided inbox/*.APP\n"
    "  talread inbox/KESTREL.APP\n"
    "  talread --vote yes --note 'clean code, fast' inbox/KESTREL.APP\n"
    "  talread --review trial --note 'a month on the next demo' inbox/KESTREL.APP\n"
    "  talread --html gallery inbox/*.APP\n"
    "  --files-from LIST  also the files named in LIST, one a line ('-': standard\n"
    "                     input); all of them are one run and one document\n"
    "  -0                 the names in LIST end in NUL bytes, not line ends\n"
    "  --help             this text\n"
    "  --version          the version\n"
    "\n"
    "Exit status: 0 when every file was read, 1 when any was not, 2 on a usage error.\n";

Failure usage(std::string why) { return Failure("talread", std::move(why), USAGE_STATUS); }

// The modes that write files rather than standard output.
bool writes_files(Mode mode) { return mode == Mode::EXPORT || mode == Mode::HTML || mode == Mode::PACK; }

Failure set_mode(Options& opt, Mode mode) {
    if (opt.mode_given && opt.mode != mode) {
        return usage(writes_files(mode) || writes_files(opt.mode)
                         ? "--export, --html and --pack exclude each other and the other outputs"
                         : "--plain, --json, --json-lines, --csv and --list exclude each other");
    }
    opt.mode = mode;
    opt.mode_given = true;
    return Failure();
}

Failure set_export(Options& opt, std::string_view list) {
    if (const Failure bad = parse_formats(list, opt.formats)) return usage(bad.text);
    return set_mode(opt, Mode::EXPORT);
}

Failure set_status(std::optional<Status>& status, std::string_view value, const char* option) {
    status = status_named(value);
    if (status) return Failure();
    return usage(std::string(option) + " takes undecided, trial, accepted or declined, not '" + shown_name(value) + "'");
}

Failure set_vote(Options& opt, std::string_view value) {
    if (value != "yes" && value != "no") return usage("--vote takes yes or no, not '" + shown_name(value) + "'");
    opt.vote = value == "yes";
    return Failure();
}

Failure set_text(std::optional<std::string>& text, std::string_view value, std::optional<std::string> fault,
                 const char* option) {
    if (fault) return usage(std::string(option) + ": " + *fault);
    text = std::string(value);
    return Failure();
}

Failure set_dir(std::string& dir, std::string_view value, const char* option) {
    if (value.empty()) return usage(std::string(option) + " needs a directory");
    dir = value;
    return Failure();
}

// The options.  Rules: one option a line; `value` says whether it takes the
// next argument as its value; `apply` records it in the options and fails
// with a usage error when it contradicts another.
struct OptionEntry {
    const char* name;
    bool value;
    Failure (*apply)(Options& opt, std::string_view value);
};

const OptionEntry OPTIONS[] = {
    // name           value  apply
    {"--plain",       false, [](Options& o, std::string_view) { return set_mode(o, Mode::PLAIN); }},
    {"--json",        false, [](Options& o, std::string_view) { return set_mode(o, Mode::JSON); }},
    {"--json-lines",  false, [](Options& o, std::string_view) { return set_mode(o, Mode::JSON_LINES); }},
    {"--csv",         false, [](Options& o, std::string_view) { return set_mode(o, Mode::CSV); }},
    {"--list",        false, [](Options& o, std::string_view) { return set_mode(o, Mode::LIST); }},
    {"--export",      true,  [](Options& o, std::string_view v) { return set_export(o, v); }},
    {"--outdir",      true,  [](Options& o, std::string_view v) { return set_dir(o.outdir, v, "--outdir"); }},
    {"--html",        true,  [](Options& o, std::string_view v) {
         if (Failure f = set_dir(o.html_dir, v, "--html")) return f;
         return set_mode(o, Mode::HTML);
     }},
    {"--pack",        true,  [](Options& o, std::string_view v) {
         if (v.empty()) return usage("--pack needs a file name");
         o.pack = v;
         return set_mode(o, Mode::PACK);
     }},
    {"--kit",         true,  [](Options& o, std::string_view v) { return set_dir(o.kit, v, "--kit"); }},
    {"--public",      false, [](Options& o, std::string_view) { o.shared = true; return Failure(); }},
    {"--with-reviews", false, [](Options& o, std::string_view) { o.with_reviews = true; return Failure(); }},
    {"--no-header",   false, [](Options& o, std::string_view) { o.no_header = true; return Failure(); }},
    {"--status",      true,  [](Options& o, std::string_view v) { return set_status(o.only, v, "--status"); }},
    {"--review",      true,  [](Options& o, std::string_view v) { return set_status(o.review, v, "--review"); }},
    {"--vote",        true,  [](Options& o, std::string_view v) { return set_vote(o, v); }},
    {"--note",        true,  [](Options& o, std::string_view v) { return set_text(o.note, v, note_fault(v), "--note"); }},
    {"--by",          true,  [](Options& o, std::string_view v) { return set_text(o.by, v, member_fault(v), "--by"); }},
    {"--files-from",  true,  [](Options& o, std::string_view v) { o.lists.emplace_back(v); return Failure(); }},
    {"-0",            false, [](Options& o, std::string_view) { o.nul_lists = true; return Failure(); }},
    {"--help",        false, [](Options& o, std::string_view) { o.help = true; return Failure(); }},
    {"--version",     false, [](Options& o, std::string_view) { o.version = true; return Failure(); }},
};

// Parses argv into `opt`.  "--" ends the options; "-" alone is a file name.
Failure parse_args(int argc, char** argv, Options& opt) {
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (options_end || arg.size() < 2 || arg[0] != '-') {
            opt.files.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            options_end = true;
            continue;
        }
        const OptionEntry* entry = nullptr;
        for (const OptionEntry& e : OPTIONS) {
            if (arg == e.name) entry = &e;
        }
        if (entry == nullptr) return usage("unknown option '" + shown_name(arg) + "'");
        std::string_view value;
        if (entry->value) {
            if (i + 1 >= argc) return usage(std::string(entry->name) + " needs a value");
            value = argv[++i];
        }
        if (Failure f = entry->apply(opt, value)) return f;
    }
    if (opt.nul_lists && opt.lists.empty()) return usage("-0 without --files-from");
    if (opt.mode == Mode::EXPORT && opt.outdir.empty()) return usage("--export needs --outdir DIR");
    if (opt.mode != Mode::EXPORT && !opt.outdir.empty()) return usage("--outdir goes with --export");
    if (opt.writes_review() && (opt.mode_given || opt.only || opt.with_reviews || opt.no_header)) {
        return usage("--review, --vote and --note write a review and show nothing");
    }
    if (opt.by && !opt.writes_review()) return usage("--by goes with --review, --vote or --note");
    if (opt.shared && !writes_files(opt.mode) && !opt.writes_review()) {
        return usage("--public goes with --export, --html, --pack or a review");
    }
    if (opt.with_reviews && opt.mode != Mode::PACK) return usage("--with-reviews goes with --pack");
    if (opt.no_header && opt.mode != Mode::LIST) return usage("--no-header goes with --list");
    if (!opt.help && !opt.version && opt.files.empty() && opt.lists.empty()) return usage("no file given");
    return Failure();
}

// Appends the names in list `path` ("-": standard input) to `names`: one a
// line, or each ended by a NUL with `nul`; empty names are skipped.
Failure read_list(const std::string& path, bool nul, std::vector<std::string>& names) {
    const bool stdin_list = path == "-";
    const int fd = stdin_list ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const std::string prefix = "talread: " + shown_name(path);
    if (fd < 0) return Failure(prefix, std::strerror(errno));
    const char end = nul ? '\0' : '\n';
    std::string name;
    char buf[1 << 16];
    int err = 0;
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] != end) {
                name += buf[i];
            } else if (!name.empty()) {
                names.push_back(std::move(name));
                name.clear();
            }
        }
    }
    if (!name.empty()) names.push_back(std::move(name));
    if (!stdin_list) close(fd);
    if (err != 0) return Failure(prefix, std::strerror(err));
    return Failure();
}

// Colour only for a terminal that can show it.
bool wants_colour() {
    if (!isatty(STDOUT_FILENO)) return false;
    if (term_is_dumb(std::getenv("TERM"))) return false;
    const char* no_colour = std::getenv("NO_COLOR");
    return no_colour == nullptr || *no_colour == '\0';
}

// Standard output, written in large blocks straight through write(2);
// remembers the first failure.
struct Out {
    static constexpr std::size_t BLOCK = 1 << 16;
    std::string buf;
    int err = 0;
    void flush() {
        std::size_t done = 0;
        while (err == 0 && done < buf.size()) {
            const ssize_t n = write(STDOUT_FILENO, buf.data() + done, buf.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) err = errno;
            if (n > 0) done += static_cast<std::size_t>(n);
        }
        buf.clear();
    }
    void maybe_flush() {
        if (buf.size() >= BLOCK) flush();
    }
    // The exit status once everything is out.
    int finish(int status) {
        flush();
        if (err == 0) return status;
        std::fputs(Failure("talread", std::string("cannot write the output: ") + std::strerror(err)).line().c_str(),
                   stderr);
        return 1;
    }
};

// Writes one application in the chosen mode.
void append_application(Out& out, const Application& app, Mode mode, bool colour, bool first) {
    switch (mode) {
    case Mode::TEXT:
    case Mode::PLAIN: append_text_view(out.buf, app, colour); break;
    case Mode::JSON:
        append_json_member(out.buf, app, first);
        break;
    case Mode::JSON_LINES:
        append_json_line(out.buf, app);
        break;
    case Mode::CSV: append_csv_row(out.buf, app); break;
    case Mode::LIST: break;  // needs the file's date: list_application
    case Mode::EXPORT:
    case Mode::HTML:
    case Mode::PACK: break;  // written by write_art
    }
}

// The lines a review command appends, stamped `now`: status, vote, note.
std::string review_lines(const Options& opt, const std::string& member, std::int64_t now) {
    std::string out;
    if (opt.review) out += review_line({now, member, What::STATUS, status_name(*opt.review)});
    if (opt.vote) out += review_line({now, member, What::VOTE, *opt.vote ? "yes" : "no"});
    if (opt.note) out += review_line({now, member, What::NOTE, *opt.note});
    return out;
}

// --by, or the login name of the user running the program.
Failure member_of(const Options& opt, std::string& member) {
    if (opt.by) {
        member = *opt.by;
        return Failure();
    }
    const passwd* pw = getpwuid(getuid());
    if (pw == nullptr || pw->pw_name == nullptr) return usage("no login name for this user: give --by NAME");
    member = pw->pw_name;
    if (const std::optional<std::string> fault = member_fault(member)) return usage("the login name: " + *fault + "; give --by NAME");
    return Failure();
}

void report(const Failure& f) { std::fputs(f.line().c_str(), stderr); }

// Whether the run reads each application's review: to show it, or to pick
// the applications by status.
bool reads_reviews(const Options& opt) {
    if (opt.only) return true;
    if (opt.mode == Mode::PACK) return opt.with_reviews;
    return opt.mode != Mode::EXPORT;
}

// Writes the art files of one application, or adds it to the gallery.
Failure write_art(const Options& opt, OutDir& outdir, Gallery& gallery, Pack& pack, const Application& app) {
    if (opt.mode == Mode::HTML) return add_to_gallery(gallery, app);
    if (opt.mode == Mode::PACK) return add_to_pack(pack, app);
    return export_art(outdir, app, claim_base(outdir, app.name), opt.formats, app.mtime);
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    if (Failure f = parse_args(argc, argv, opt)) {
        std::fputs((f.line() + "Try 'talread --help'.\n").c_str(), stderr);
        return f.status;
    }
    Out out;
    if (opt.help || opt.version) {
        out.buf = opt.help ? USAGE : std::string("talread ") + TALAPPLY_VERSION + "\n";
        return out.finish(0);
    }
    // The group's kit, checked whole before any file is read.  The built-in
    // kit is used as itself, not a copy: what the reader works out of its
    // forms is made once.
    Kit loaded;
    if (!opt.kit.empty()) {
        const std::vector<std::string> faults = load_kit(opt.kit, loaded);
        for (const std::string& f : faults) std::fprintf(stderr, "talread: %s\n", f.c_str());
        if (!faults.empty()) return 2;
    }
    const Kit& kit = opt.kit.empty() ? builtin_kit() : loaded;
    bool all_read = true;
    for (const std::string& list : opt.lists) {
        if (Failure f = read_list(list, opt.nul_lists, opt.files)) {
            report(f);
            all_read = false;
        }
    }
    if (opt.writes_review()) {
        std::string member;
        if (Failure f = member_of(opt, member)) {
            std::fputs((f.line() + "Try 'talread --help'.\n").c_str(), stderr);
            return f.status;
        }
        const std::string lines = review_lines(opt, member, static_cast<std::int64_t>(std::time(nullptr)));
        for (const std::string& file : opt.files) {
            Application app;
            Failure f = load_application(file, app, posix_pread, kit);
            if (f) f.prefix = "talread: " + shown_name(file);
            if (!f) f = append_review(file, lines, opt.shared);
            if (f) report(f);
            all_read = all_read && !f;
        }
        return out.finish(all_read ? 0 : 1);
    }
    const bool colour = opt.mode == Mode::TEXT && wants_colour();
    if (opt.mode == Mode::JSON) out.buf += JSON_ARRAY_OPEN;
    if (opt.mode == Mode::CSV) out.buf += csv_header(true, kit);
    const bool art = writes_files(opt.mode);
    // A write past the file-size limit fails with EFBIG instead of ending
    // the run before it can clean up.
    if (art) signal(SIGXFSZ, SIG_IGN);
    OutDir outdir;
    Gallery gallery;
    Pack pack;
    Failure failure;
    const OutDirModes modes{opt.shared};
    if (opt.mode == Mode::EXPORT) failure = open_outdir(opt.outdir, outdir, OutDirUse::ART, modes);
    if (opt.mode == Mode::HTML) failure = open_gallery(opt.html_dir, gallery, modes, kit);
    if (opt.mode == Mode::PACK) failure = open_pack(opt.pack, pack, modes, opt.with_reviews, kit);
    // --list's lines wait for the order by time: newest first, files of
    // one time in the order given.
    struct Listed {
        std::int64_t mtime;
        std::string line;
    };
    std::vector<Listed> listed;
    const ReviewIndex reviews = reads_reviews(opt) ? index_reviews(opt.files) : ReviewIndex{};
    bool first = true;
    for (const std::string& file : opt.files) {
        if (failure) break;
        Application app;
        if (Failure f = load_application(file, app, posix_pread, kit)) {
            out.flush();
            f.prefix = "talread: " + shown_name(file);
            report(f);
            all_read = false;
            continue;
        }
        if (reads_reviews(opt)) {
            Review review;
            std::vector<std::string> warnings;
            const Failure f = may_have_review(reviews, file) ? load_review(file, review, warnings) : Failure();
            // What went before out first, so that a line on standard error follows it.
            if (f || !warnings.empty()) out.flush();
            for (const std::string& w : warnings) report(Failure("talread: " + shown_name(review_path(file)), w));
            if (f) {
                report(f);
                all_read = false;
                continue;
            }
            if (opt.only && review.status != *opt.only) continue;
            if (opt.mode != Mode::PACK || opt.with_reviews) app.review = std::move(review);
        }
        if (art) {
            failure = write_art(opt, outdir, gallery, pack, app);
        } else if (opt.mode == Mode::LIST) {
            listed.push_back({app.mtime, list_line(app, app.mtime)});
        } else {
            append_application(out, app, opt.mode, colour, first);
        }
        first = false;
        out.maybe_flush();
    }
    if (opt.mode == Mode::JSON) out.buf += json_array_close(first);
    if (opt.mode == Mode::LIST) {
        std::stable_sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) { return a.mtime > b.mtime; });
        if (!opt.no_header) out.buf += list_header() + "\n";
        for (const Listed& l : listed) {
            out.buf += l.line;
            out.buf += '\n';
            out.maybe_flush();
        }
    }
    // The page is written unless writing into DIR failed.
    if (opt.mode == Mode::EXPORT && !failure) failure = finish_outdir(outdir);
    if (opt.mode == Mode::HTML && !failure) failure = finish_gallery(gallery);
    if (opt.mode == Mode::PACK && !failure) failure = finish_pack(pack);
    close_pack(pack);
    close_gallery(gallery);
    close_outdir(outdir);
    if (failure) {
        std::fputs(failure.line().c_str(), stderr);
        return out.finish(failure.status);
    }
    return out.finish(all_read ? 0 : 1);
}
