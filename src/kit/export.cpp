// SPDX-License-Identifier: MIT
#include "kit/export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "base/io.h"
#include "console/cp437.h"
#include "console/screen.h"
#include "kit/load.h"
#include "kit/sauce.h"

namespace {

using json = nlohmann::ordered_json;

std::string screen_name(const std::string& stem) { return stem + ".bin"; }

std::string dumped(const json& j) { return j.dump(-1, ' ', false); }

// A form's members, its fields one a line, indented by `indent`.
std::string form_text(const Form& form, const std::string& indent) {
    std::string out = indent + "\"name\": " + dumped(form.name) + ",\n";
    out += indent + "\"screen\": " + dumped(screen_name(form.name)) + ",\n";
    out += indent + "\"fields\": [\n";
    for (std::size_t i = 0; i < form.fields.size(); ++i) {
        const Field& f = form.fields[i];
        json j = {{"row", f.row}, {"column", f.col}, {"limit", f.limit}, {"key", f.key}, {"label", f.label}};
        if (f.required) j["required"] = true;
        out += indent + "  " + dumped(j) + (i + 1 < form.fields.size() ? ",\n" : "\n");
    }
    return out + indent + "]\n";
}

// kit.json of `kit`, its screens named as export_kit names them.
std::string kit_table(const Kit& kit) {
    const MenuLook& m = kit.menu;
    const ClosingLook& c = kit.closing;
    std::string out = "{\n";
    out += "  \"group\": " + dumped(kit.group) + ",\n";
    out += "  \"main\": " + dumped(screen_name("main")) + ",\n";
    out += "  \"end\": " + dumped(screen_name("end")) + ",\n";
    out += "  \"menu\": " + dumped(json{{"column", m.column}, {"width", m.width}, {"top", m.top}, {"bottom", m.bottom},
                                        {"plain", {m.plain_color, m.plain_background}},
                                        {"highlight", {m.highlight_color, m.highlight_background}}}) + ",\n";
    out += "  \"closing\": {\"column\": " + std::to_string(c.column) + ", \"row\": " + std::to_string(c.row) +
           ", \"colour\": " + std::to_string(c.color) + ", \"spoken\": [\n";
    for (std::size_t i = 0; i < c.spoken.size(); ++i)
        out += "    " + dumped(c.spoken[i]) + (i + 1 < c.spoken.size() ? ",\n" : "\n");
    out += "  ]},\n";
    out += "  \"general\": {\n" + form_text(*kit.general, "    ") + "  },\n";
    out += "  \"roles\": [\n";
    for (std::size_t i = 0; i < kit.roles.size(); ++i) {
        const Role& r = kit.roles[i];
        out += "    {\n";
        out += "      \"menu_label\": " + dumped(utf8_of_cp437(r.menu_label)) + ",\n";
        out += "      \"menu_row\": " + std::to_string(r.menu_row) + ",\n";
        out += "      \"spoken\": " + dumped(r.spoken) + ",\n";
        out += "      \"form\": {\n" + form_text(*r.form, "        ") + "      }\n";
        out += i + 1 < kit.roles.size() ? "    },\n" : "    }\n";
    }
    return out + "  ]\n}\n";
}

// The .bin file of `screen`: its 4000 bytes, Ctrl-Z and SAUCE (binary text,
// 80 columns), titled `title`, of `group`, dated `date` (CCYYMMDD).
std::string bin_file(const std::uint8_t* screen, const std::string& title, const std::string& group,
                     const std::string& date) {
    std::string out(reinterpret_cast<const char*>(screen), SCREEN_BYTES);
    Sauce s;
    s.title = title;
    s.group = group;
    s.date = date;
    s.data_type = SAUCE_BINARY_TEXT;
    s.file_type = SCREEN_COLS / 2;
    s.font = SAUCE_FONT;
    append_sauce(out, s, SCREEN_BYTES);
    return out;
}

}  // namespace

Failure export_kit(const Kit& kit, const std::string& dir, const std::string& date) {
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return Failure("talapply: " + dir, std::strerror(errno));
    const int dirfd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0) return Failure("talapply: " + dir, std::strerror(errno));
    std::vector<std::pair<std::string, std::string>> files = {
        {KIT_TABLE, kit_table(kit)},
        {screen_name("main"), bin_file(kit.main, kit.group + " main screen", kit.group, date)},
        {screen_name("end"), bin_file(kit.end, kit.group + " closing screen", kit.group, date)},
    };
    for (const Form* form : kit_forms(kit))
        files.emplace_back(screen_name(form->name), bin_file(form->image, kit.group + " " + form->name + " form",
                                                             kit.group, date));
    // None is written where one of them would be in the way.
    Failure failure;
    for (const auto& [name, bytes] : files) {
        struct stat st {};
        const int e = fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? EEXIST : errno;
        if (e != ENOENT) {
            failure = Failure("talapply: " + dir + "/" + name, std::strerror(e));
            break;
        }
    }
    for (const auto& [name, bytes] : files) {
        if (failure) break;
        const int fd = openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        const int err = fd < 0 ? errno : write_all(fd, bytes);
        if (fd >= 0 && close(fd) != 0 && err == 0) failure = Failure("talapply: " + dir + "/" + name, std::strerror(errno));
        if (err != 0) failure = Failure("talapply: " + dir + "/" + name, std::strerror(err));
    }
    close(dirfd);
    return failure;
}
