// SPDX-License-Identifier: MIT
// talweb: a group's application form (TALVERIMOND's, or a kit's) in a web
// browser.  It serves the page and, for each WebSocket at /apply, runs the
// talapply beside it.
// --help, --version and every usage error answer before anything listens.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kit/load.h"

#include "web/rules.h"
#include "web/server.h"

namespace {

int fail(const Failure& f) {
    std::fputs(f.line().c_str(), stderr);
    return f.status;
}

// The folder this program was started from.
std::string own_dir() {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string path(buf, static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

bool is_dir(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The page beside the program: web/ in a build tree, else
// ../share/talapply/web from the program's folder (/usr/bin, /usr/local/bin).
std::string page_dir(const std::string& dir) {
    if (is_dir(dir + "/web")) return dir + "/web";
    return dir + "/../share/talapply/web";
}

}  // namespace

int main(int argc, char** argv) {
    web::Options o;
    if (Failure f = web::parse_options(argc, argv, o)) {
        fail(f);
        std::fputs(web::TRY_HELP, stderr);
        return f.status;
    }
    if (o.help || o.version) {
        const std::string text = o.help ? web::help_text() : web::version_text();
        return std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0 ? 1 : 0;
    }
    if (!is_dir(o.save_dir)) return fail(Failure("talweb", "the save directory " + o.save_dir + " is not a directory", USAGE_STATUS));
    const std::string dir = own_dir();
    const std::string talapply = dir + "/talapply";
    if (access(talapply.c_str(), X_OK) != 0) return fail(Failure("talweb", talapply + " cannot be run"));
    // The group's kit, checked as talapply checks it, before the port is
    // opened; each session's talapply is given its absolute path.
    Kit kit = builtin_kit();
    if (!o.kit.empty()) {
        const std::vector<std::string> faults = load_kit(o.kit, kit);
        for (const std::string& f : faults) std::fprintf(stderr, "talweb: %s\n", f.c_str());
        if (!faults.empty()) return USAGE_STATUS;
        char* real = realpath(o.kit.c_str(), nullptr);
        if (real == nullptr) return fail(Failure("talweb: " + o.kit, std::strerror(errno), USAGE_STATUS));
        o.kit = real;
        std::free(real);
    }
    if (Failure f = web::serve(o, talapply, o.web_dir.empty() ? page_dir(dir) : o.web_dir, kit.group)) return fail(f);
    return 0;
}
