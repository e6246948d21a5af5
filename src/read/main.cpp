// talread: shows and exports received .APP files.
//
// Exit status: 0 when every file was read, 1 when any was not (or the output
// could not be written), 2 on a usage error.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "read/application.h"
#include "read/export.h"
#include "read/output.h"

namespace {

enum class Mode { TEXT, PLAIN, JSON, CSV, EXPORT, HTML };

struct Options {
    Mode mode = Mode::TEXT;
    unsigned formats = 0;    // --export
    std::string outdir;      // --outdir
    std::string html_dir;    // --html
    bool help = false;
    bool version = false;
    std::vector<std::string> files;
};

constexpr const char* USAGE =
    "Usage: talread [--plain | --json | --csv] FILE...\n"
    "       talread --export FORMATS --outdir DIR FILE...\n"
    "       talread --html DIR FILE...\n"
    "Shows received TALVERIMOND applications (.APP files), or exports their answers.\n"
    "\n"
    "  (no option)  both screens of each file as the applicant saw them, in colour\n"
    "               on a terminal, plain text when piped\n"
    "  --plain      plain text, trailing blanks trimmed\n"
    "  --json       one JSON array, an object per file\n"
    "  --csv        CSV (RFC 4180) with a header row, a row per file\n"
    "  --export FORMATS --outdir DIR\n"
    "               scene art files of both screens in DIR, one per format of the\n"
    "               comma list FORMATS (ans, bin, png), named after each file\n"
    "  --html DIR   a gallery in DIR: index.html, applications.json, the art files\n"
    "  --help       this text\n"
    "  --version    the version\n"
    "\n"
    "Exit status: 0 when every file was read, 1 when any was not, 2 on a usage error.\n";

int usage_error(const std::string& why) {
    std::fprintf(stderr, "talread: %s\nTry 'talread --help'.\n", why.c_str());
    return 2;
}

// The value of option `name` at argv[*i]: "--name=VALUE" or "--name VALUE".
// Returns false when `arg` is not that option; sets *missing when it has no value.
bool option_value(std::string_view name, int argc, char** argv, int* i, std::string* value, bool* missing) {
    const std::string_view arg = argv[*i];
    if (arg.substr(0, name.size()) != name) return false;
    if (arg.size() > name.size() && arg[name.size()] == '=') {
        *value = std::string(arg.substr(name.size() + 1));
        return true;
    }
    if (arg.size() != name.size()) return false;
    if (*i + 1 >= argc) {
        *missing = true;
        return true;
    }
    *value = argv[++*i];
    return true;
}

// Parses argv into *opt; returns "" or the usage error.
std::string parse_args(int argc, char** argv, Options* opt) {
    bool mode_given = false;
    bool options_end = false;
    bool export_given = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        std::string value;
        bool missing = false;
        if (options_end || arg.size() < 2 || arg[0] != '-') {
            opt->files.emplace_back(arg);
            continue;
        }
        Mode mode = Mode::TEXT;
        if (arg == "--") {
            options_end = true;
            continue;
        } else if (arg == "--help") {
            opt->help = true;
            continue;
        } else if (arg == "--version") {
            opt->version = true;
            continue;
        } else if (arg == "--plain") {
            mode = Mode::PLAIN;
        } else if (arg == "--json") {
            mode = Mode::JSON;
        } else if (arg == "--csv") {
            mode = Mode::CSV;
        } else if (option_value("--export", argc, argv, &i, &value, &missing)) {
            if (missing) return "--export needs a list of formats";
            const std::string bad = parse_formats(value, &opt->formats);
            if (!bad.empty()) return bad;
            mode = Mode::EXPORT;
            export_given = true;
        } else if (option_value("--outdir", argc, argv, &i, &value, &missing)) {
            if (missing || value.empty()) return "--outdir needs a directory";
            opt->outdir = value;
            continue;
        } else if (option_value("--html", argc, argv, &i, &value, &missing)) {
            if (missing || value.empty()) return "--html needs a directory";
            opt->html_dir = value;
            mode = Mode::HTML;
        } else {
            return "unknown option '" + shown_name(arg) + "'";
        }
        if (mode_given && mode != opt->mode) return "--plain, --json, --csv, --export and --html exclude each other";
        opt->mode = mode;
        mode_given = true;
    }
    if (export_given && opt->outdir.empty()) return "--export needs --outdir DIR";
    if (!export_given && !opt->outdir.empty()) return "--outdir goes with --export";
    if (!opt->help && !opt->version && opt->files.empty()) return "no file given";
    return "";
}

// Colour only for a terminal that can show it.
bool wants_colour() {
    if (!isatty(STDOUT_FILENO)) return false;
    const char* term = std::getenv("TERM");
    if (term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0) return false;
    const char* no_colour = std::getenv("NO_COLOR");
    return no_colour == nullptr || *no_colour == '\0';
}

// Buffered standard output; remembers a failed write.
struct Out {
    std::string buf;
    bool failed = false;
    void flush() {
        if (!buf.empty() && std::fwrite(buf.data(), 1, buf.size(), stdout) != buf.size()) failed = true;
        buf.clear();
    }
    void maybe_flush() {
        if (buf.size() >= 1 << 16) flush();
    }
};

// One exported JSON element, indented as a member of the top-level array.
void append_json_element(std::string& out, const Application& app, bool first) {
    out += first ? "  " : ",\n  ";
    // Line feeds in the text are only its indentation: strings escape theirs.
    for (char c : json_text(json_of(app))) {
        out += c;
        if (c == '\n') out += "  ";
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    const std::string why = parse_args(argc, argv, &opt);
    if (!why.empty()) return usage_error(why);
    if (opt.help) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    if (opt.version) {
        std::printf("talread %s\n", TALAPPLY_VERSION);
        return 0;
    }
    const bool terminal = isatty(STDOUT_FILENO) != 0;
    const bool colour = opt.mode == Mode::TEXT && wants_colour();
    Out out;
    if (opt.mode == Mode::JSON) out.buf += "[\n";
    if (opt.mode == Mode::CSV) out.buf += csv_header();
    OutDir outdir;
    Gallery gallery;
    Failure failure;
    if (opt.mode == Mode::EXPORT) failure = open_outdir(opt.outdir, outdir);
    if (opt.mode == Mode::HTML) failure = open_gallery(opt.html_dir, gallery);
    bool all_read = true;
    bool first = true;
    for (const std::string& file : opt.files) {
        if (failure) break;
        Application app;
        std::string error;
        if (!load_application(file, &app, &error)) {
            out.flush();
            std::fflush(stdout);
            std::fprintf(stderr, "talread: %s: %s\n", shown_name(file).c_str(), error.c_str());
            all_read = false;
            continue;
        }
        switch (opt.mode) {
        case Mode::TEXT:
        case Mode::PLAIN: append_text_view(out.buf, app, colour); break;
        case Mode::JSON: append_json_element(out.buf, app, first); break;
        case Mode::CSV: append_csv_row(out.buf, app, terminal); break;
        case Mode::EXPORT: failure = export_art(outdir, app, claim_base(outdir, app.name), opt.formats); break;
        case Mode::HTML: failure = add_to_gallery(gallery, app); break;
        }
        first = false;
        out.maybe_flush();
    }
    if (opt.mode == Mode::JSON) out.buf += first ? "]\n" : "\n]\n";
    if (opt.mode == Mode::HTML && !failure) failure = finish_gallery(gallery);
    close_gallery(gallery);
    close_outdir(outdir);
    if (failure) {
        out.flush();
        std::fflush(stdout);
        std::fputs(failure.line().c_str(), stderr);
        return failure.status;
    }
    out.flush();
    if (std::fflush(stdout) != 0 || std::ferror(stdout) || out.failed) {
        std::fprintf(stderr, "talread: cannot write the output: %s\n", std::strerror(errno));
        return 1;
    }
    return all_read ? 0 : 1;
}
