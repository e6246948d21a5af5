"""What the end-to-end tests know of talapply's screens, and the steps they
share: the menu entries, the five forms' fields, the closing screen's text
rows, and filling in a form through the real terminal.

The menu, the titles and the closing rows here are written from the program's
description, independently of the program's own tables, so a wrong one in
either shows up.  The fields' places are taken from the program's own field
tables (src/kit/forms.cpp), which the unit test
tests/screens/form_images_test.cpp holds against the gaps of the screen
images; here the running program must put its cursor and each answer's echo
where those tables say, through a real terminal.
"""

import os
import re
import sys
import unittest

import tmuxpane

WIDTH, HEIGHT = 80, 25

# The menu: entry row, the 17-character label written from column 33.
MENU_COL = 33
MENU = (
    # row  label
    (17, "apply as musician"),
    (18, "  apply as coder "),
    (19, " apply as artist "),
    (20, " apply as dist/hq"),
)
PLAIN = 0x07      # light grey on black
HIGHLIGHT = 0x2A  # light green on green
TYPED = 0x02      # green on black, the colour of every typed answer

# Rows 15 to 19 of the closing screen, each centred on its row.
CLOSING_ROWS = (
    "you filled out the application form - good ... the only thing you have",
    "to do now is to pack the form with some of your recent works into",
    "HANDLE.ZIP [ handle is your handle :) ]",
    "and (private)upload it to our whq. anyway if you wanna do this, don't forget",
    "to drop a note to the sysop after you've uploaded the form!!!",
)

FORMS_CPP = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
                         "src", "kit", "forms.cpp")


def table_fields(table):
    """The fields of the table `table` of forms.cpp as (row, column, limit),
    in the order the cursor visits them.  Every line of the table's body is
    a field or a comment; anything else is refused, so that a table this
    reading does not understand is never read short."""
    with open(FORMS_CPP, encoding="utf-8") as f:
        text = f.read()
    m = re.search(r"^static constexpr Field " + table + r"\[\] = \{\n(.*?)^\};", text, re.M | re.S)
    if not m:
        raise AssertionError(f"no table {table} in {FORMS_CPP}")
    fields = []
    for line in m.group(1).splitlines():
        if line.strip().startswith("//"):
            continue
        row = re.fullmatch(r'\s*\{\s*(\d+),\s*(\d+),\s*(\d+),\s*"[a-z0-9_]+",\s*"[^"]*"\s*\},', line)
        if not row:
            raise AssertionError(f"{table} in {FORMS_CPP}: not a field: {line!r}")
        fields.append(tuple(int(n) for n in row.groups()))
    if not fields:
        raise AssertionError(f"{table} in {FORMS_CPP} has no fields")
    return tuple(fields)


# Fields: (row, column, limit), in the order the cursor visits them.
GEN_FIELDS = table_fields("GEN_FIELDS")
GEN_TITLE = (2, 29, "[ gENERAL iNFORMATIOn ]")

# The role forms by menu position: name, title (row, column, text), fields.
ROLES = (
    ("musician", (2, 29, "[ mUSiCiAN aPPLY fORm ]"), table_fields("MUSIC_FIELDS")),
    ("coder", (2, 31, "[ cODEr aPPLY fORM ]"), table_fields("CODE_FIELDS")),
    ("artist", (2, 31, "[ aRTiST aPPLY fORm ]"), table_fields("ARTIST_FIELDS")),
    ("dist/hq", (2, 30, "[ diST/hQ aPPLY fORm ]"), table_fields("DIST_FIELDS")),
)

PATHS = {}


def main():
    """Runs the calling test file's unittest cases; takes the programs'
    paths (--talapply PATH, --talread PATH) off the command line."""
    paths, argv = tmuxpane.parse_args(sys.argv)
    PATHS.update(paths)
    if "talapply" not in PATHS or not os.access(PATHS["talapply"], os.X_OK):
        print(f"usage: {argv[0]} --talapply PATH [--talread PATH] [unittest args]", file=sys.stderr)
        sys.exit(2)
    unittest.main(argv=argv, verbosity=2)


def talapply():
    return PATHS["talapply"]


def start(**kwargs):
    """talapply alone in a fresh 80x25 pane, in a fresh directory."""
    return tmuxpane.Pane([talapply()], WIDTH, HEIGHT, **kwargs)


def start_shell(**kwargs):
    """A bare bash in a fresh 80x25 pane, its prompt '$ ', ready for input."""
    pane = tmuxpane.Pane(["bash", "--norc", "--noprofile"], WIDTH, HEIGHT,
                         env={"PS1": "$ ", "PROMPT_COMMAND": "", "HISTFILE": "/dev/null"}, **kwargs)
    try:
        pane.wait_for(lambda: pane.text()[0].startswith("$ "), what="the shell's prompt")
    except BaseException:
        pane.close()
        raise
    return pane


def span(rows, row, col, n):
    """n cells (or characters) of a screen from column col of row, 1-based."""
    return rows[row - 1][col - 1:col - 1 + n]


def has_colour(cell, attr):
    """Whether the cell shows attr.  A blank shows only its background, so
    its foreground bits are not compared."""
    if cell.char == " ":
        return (cell.attr & 0x70) == (attr & 0x70) and cell.attr <= 0xFF
    return cell.attr == attr


def menu_shown(rows):
    return all(span(rows, r, MENU_COL, 17) == label for r, label in MENU)


def highlighted(cells):
    """The menu rows drawn highlighted; every other entry must be plain,
    else None."""
    lit = []
    for r, _ in MENU:
        entry = span(cells, r, MENU_COL, 17)
        if all(has_colour(c, HIGHLIGHT) for c in entry):
            lit.append(r)
        elif not all(has_colour(c, PLAIN) for c in entry):
            return None
    return lit


def wait_highlight(pane, row):
    """Waits for the menu with exactly the entry on row highlighted."""
    state = {}

    def seen():
        rows = pane.text()
        state["rows"] = rows
        cells = pane.cells()
        state["lit"] = highlighted(cells)
        state["colours"] = [f"{r}: " + " ".join(f"{c.attr:02X}" for c in span(cells, r, MENU_COL, 17))
                            for r, _ in MENU]
        return menu_shown(rows) and state["lit"] == [row]

    try:
        pane.wait_for(seen, what=f"the menu with the entry on row {row} highlighted")
    except AssertionError as e:
        raise AssertionError(f"{e}\nhighlighted rows: {state.get('lit')}; the entries' attributes:\n"
                             + "\n".join(state.get("colours", []))) from None
    return state["rows"]


def wait_main(pane):
    """Waits for the main screen with the musician entry highlighted."""
    return wait_highlight(pane, MENU[0][0])


def find_closing(lines):
    """The index in lines of the closing screen's row 15, or -1.  Rows 15 to
    19 must follow one another, each text centred on its row (the art may
    stand beside it)."""
    def centred(line, text):
        start = (WIDTH - len(text)) // 2
        return line[start:start + len(text)] == text

    n = len(CLOSING_ROWS)
    for i in range(len(lines) - n + 1):
        if all(centred(lines[i + k], t) for k, t in enumerate(CLOSING_ROWS)):
            return i
    return -1


def saved_line(name):
    return "Your application was saved as " + name.rjust(13)


def closing_line(lines):
    """Row 23 of the closing screen found in lines, right-trimmed (blank
    when lines end before it); None when the closing screen is not there."""
    at = find_closing(lines)
    if at < 0:
        return None
    return lines[at + 8].rstrip() if at + 8 < len(lines) else ""


def wait_saved(pane, name):
    """Waits for the closing screen with its line naming the saved file.
    Reads the pane's history, since the program may have ended already and
    its last screen may have scrolled up by the prompt's line."""
    want = saved_line(name)
    pane.wait_for(lambda: closing_line(pane.history()) == want, what=f"the closing line {want!r}")


def fill_form(pane, fields, answers, what):
    """Types each answer into its field and presses Enter after it.  Before
    typing, waits for the cursor to stand on the field's first cell; after
    typing, waits for the answer (cut at the field's limit) to show in the
    gap.  Returns the screen as it was just before the last Enter: its
    rows as text and as cells."""
    assert len(fields) == len(answers)
    last = []
    cells = None
    for i, ((row, col, limit), answer) in enumerate(zip(fields, answers)):
        pane.wait_for(lambda: pane.cursor() == (col, row, True),
                      what=f"the cursor on field {i + 1} of the {what} form (column {col}, row {row})")
        pane.send_text(answer)
        shown = answer[:limit - 1]

        def echoed():
            last[:] = pane.text()
            return span(last, row, col, len(shown)) == shown

        pane.wait_for(echoed, what=f"{shown!r} in field {i + 1} of the {what} form")
        if i == len(fields) - 1:
            cells = pane.cells()
        pane.send_keys("Enter")
    return last, cells


def answer(tag, length, alphabet="abcdefghijklmnopqrstuvwxyz0123456789"):
    """A recognisable answer of the given length: the tag, then letters."""
    text = tag
    i = 0
    while len(text) < length:
        text += alphabet[i % len(alphabet)]
        i += 1
    return text[:length]
