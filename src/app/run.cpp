// SPDX-License-Identifier: MIT
#include "app/run.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <utility>

#include "app/appfile.h"
#include "console/keys.h"
#include "kit/kit.h"

namespace {

// The menu entry chosen: a role number (its place in the kit's roles, from 1), or
// NO_ROLE when Esc left the menu.
using RoleNumber = int;
constexpr RoleNumber NO_ROLE = 0;


// Key codes as getch gives them; an extended key is 0 and then its scan code
// (the scan codes are the decoder's, console/keys.h).
constexpr std::int16_t NO_KEY = -1;
constexpr std::int16_t KEY_EXTENDED = 0;

// The colours of typed answers (the menu's and the closing line's are the kit's).
constexpr int TYPING_COLOR = 2;
constexpr int TYPING_BACKGROUND = 0;

// Draws the menu entry of `role` in the given colours and leaves the cursor
// just behind its label.
void draw_entry(Console& con, const Kit& kit, RoleNumber role, int color, int background) {
    const Role& entry = kit.roles[static_cast<std::size_t>(role - 1)];
    con.gotoxy(kit.menu.column, entry.menu_row);
    con.textcolor(color);
    con.textbackground(background);
    con.cputs(entry.menu_label);
}

// Moves the highlight from entry `from` to entry `to`: the entry left drawn
// plain first, then the entry reached highlighted.
void move_highlight(Console& con, const Kit& kit, RoleNumber from, RoleNumber to) {
    draw_entry(con, kit, from, kit.menu.plain_color, kit.menu.plain_background);
    draw_entry(con, kit, to, kit.menu.highlight_color, kit.menu.highlight_background);
}

// The role menu: Up and Down (and H, P, which share their codes) move the
// highlight, down from the last entry to the first and up from the first to
// the last; Enter chooses, Esc leaves; every other key does nothing.  The
// menu opens on the first entry as if Up had reached it from the second.
// Returns the chosen role, or NO_ROLE on Esc.
RoleNumber menu(Console& con, const Kit& kit) {
    const auto last = static_cast<RoleNumber>(kit.roles.size());
    auto below = [last](RoleNumber r) { return r == last ? 1 : r + 1; };
    auto above = [last](RoleNumber r) { return r == 1 ? last : r - 1; };
    RoleNumber role = 1;
    move_highlight(con, kit, below(role), role);
    std::int16_t key = NO_KEY;
    while (key != KEY_ENTER) {
        key = static_cast<std::int16_t>(con.getch());
        if (key == KEY_EXTENDED) key = static_cast<std::int16_t>(con.getch());
        if (key == KEY_ESC) return NO_ROLE;
        const RoleNumber from = role;
        if (key == SCAN_UP) {
            role = above(role);
            move_highlight(con, kit, from, role);
        } else if (key == SCAN_DOWN) {
            role = below(role);
            move_highlight(con, kit, from, role);
        }
    }
    return role;
}

void read_fields(Console& con, std::span<char> line, std::span<const Field> fields) {
    for (const Field& field : fields) read_field(con, line, field);
}

// The general form.  The handle, its first field, names the file right after
// it has been read, and is kept for `handle`.
void read_general_form(Console& con, std::span<char> line, AppFile& file, std::string& handle, const RunSettings& settings) {
    const Form& general = *settings.kit->general;
    open_form(con, general.image);
    read_field(con, line, general.fields.front());
    name_file(file, line.data() + 2, settings);
    handle = line.data() + 2;
    read_fields(con, line, general.fields.subspan(1));
}

void tell_saved(const RunSettings& settings, const AppFile& file, const std::string& handle, RoleNumber role,
                bool complete) {
    if (settings.on_save) settings.on_save(SaveNotice{file_path(file), handle, role, complete});
}

void read_role_form(Console& con, const Kit& kit, std::span<char> line, RoleNumber role) {
    const Form* form = role_form(kit, role);
    open_form(con, form->image);
    read_fields(con, line, form->fields);
}

// Ends the run: the last screen put on view.
Failure finish(Console& con, Failure failure) {
    con.present();
    return failure;
}

}  // namespace

void show_image(Console& con, const std::uint8_t* image) { std::memcpy(con.screen(), image, SCREEN_BYTES); }

void open_form(Console& con, const std::uint8_t* image) {
    show_image(con, image);
    con.curson();
    con.textcolor(TYPING_COLOR);
    con.textbackground(TYPING_BACKGROUND);
}

void read_field(Console& con, std::span<char> line, const Field& field) {
    con.gotoxy(field.col, field.row);
    line[0] = static_cast<char>(field.limit);
    line[1] = 0;
    con.cgets(line);
}

void show_closing(Console& con, const Kit& kit, const AppFile& file) {
    show_image(con, kit.end);
    con.textcolor(kit.closing.color);
    con.gotoxy(kit.closing.column, kit.closing.row);
    con.cprintf("Your application was saved as %13s\n", file.name);
}

void name_file(AppFile& file, const char* handle, const RunSettings& settings) {
    file.where = settings.where;
    form_file_name(file, handle);
    if (settings.on_name) settings.on_name(file_path(file));
}

Failure save_general_form(const Console& con, AppFile& file, int dirfd, const std::string& handle, int role,
                          const RunSettings& settings) {
    std::array<std::uint8_t, SCREEN_CELLS> record{};
    take_record(con.screen(), record);
    if (settings.admit) {
        if (Failure failure = settings.admit()) return failure;
    }
    if (Failure failure = first_save(file, dirfd, record, settings.policy)) return failure;
    tell_saved(settings, file, handle, role, false);
    return {};
}

Failure save_role_form(const Console& con, AppFile& file, int dirfd, const std::string& handle, int role,
                       const RunSettings& settings) {
    std::array<std::uint8_t, SCREEN_CELLS> record{};
    take_record(con.screen(), record);
    if (Failure failure = append_record(file, dirfd, record)) return failure;
    tell_saved(settings, file, handle, role, true);
    return {};
}

Failure run(Console& con, int dirfd, const RunSettings& settings) {
    const Kit& kit = *settings.kit;
    char line[LINE_BUFFER_SIZE] = {};
    AppFile file;
    std::string handle;

    con.cursoff();
    show_image(con, kit.main);
    const RoleNumber role = menu(con, kit);
    if (role == NO_ROLE) {
        show_image(con, kit.end);
        con.curson();
        return finish(con, {});
    }

    read_general_form(con, line, file, handle, settings);
    if (Failure failure = save_general_form(con, file, dirfd, handle, role, settings))
        return finish(con, std::move(failure));

    read_role_form(con, kit, line, role);
    if (Failure failure = save_role_form(con, file, dirfd, handle, role, settings))
        return finish(con, std::move(failure));

    show_closing(con, kit, file);
    return finish(con, {});
}
