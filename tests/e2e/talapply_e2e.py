"""What the end-to-end tests know of talapply's screens, and the steps they
share: the menu entries, the five forms' fields, the closing screen's text
rows, and filling in a form through the real terminal.

The tables here are written from the program's description, independently of
the program's own tables, so a wrong gap in either one shows up.
"""

import os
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

# Fields: (row, column, limit), in the order the cursor visits them.
GEN_FIELDS = (
    (8, 15, 23), (8, 49, 29), (9, 21, 24), (9, 45, 24), (9, 75, 3),
    (10, 27, 3), (10, 30, 15), (10, 60, 3), (10, 63, 15),
    (11, 33, 3), (11, 74, 4), (12, 28, 50),
    (16, 5, 72), (17, 5, 72), (18, 5, 72), (19, 5, 72), (20, 5, 72),
)
GEN_TITLE = (2, 29, "[ gENERAL iNFORMATIOn ]")

# The role forms by menu position: name, title (row, column, text), fields.
ROLES = (
    ("musician", (2, 29, "[ mUSiCiAN aPPLY fORm ]"), (
        (8, 51, 27), (9, 43, 35), (10, 47, 3), (10, 74, 4), (11, 39, 3),
        (11, 64, 5), (12, 34, 5), (12, 74, 4),
        (16, 5, 72), (17, 5, 72), (18, 5, 72), (19, 5, 72), (20, 5, 72),
    )),
    ("coder", (2, 31, "[ cODEr aPPLY fORM ]"), (
        (8, 49, 29), (9, 25, 5), (9, 63, 15), (10, 39, 3), (10, 74, 4),
        (13, 5, 73), (14, 5, 73), (15, 5, 73),
        (17, 5, 72), (18, 5, 72), (19, 5, 72), (20, 5, 72),
    )),
    ("artist", (2, 31, "[ aRTiST aPPLY fORm ]"), (
        (7, 66, 3), (8, 28, 5), (10, 7, 71), (11, 6, 72), (12, 5, 73),
        (14, 17, 61), (15, 5, 73), (16, 5, 73), (17, 62, 4),
    )),
    ("dist/hq", (2, 30, "[ diST/hQ aPPLY fORm ]"), (
        (7, 29, 37), (7, 74, 4), (8, 22, 6), (8, 55, 3), (8, 58, 20),
        (9, 15, 5), (9, 46, 5), (9, 55, 3), (9, 58, 20),
        (10, 36, 5), (10, 55, 3), (10, 58, 20),
        (11, 30, 7), (11, 70, 8), (12, 29, 49),
        (13, 5, 73), (14, 5, 73), (15, 5, 73), (16, 5, 73),
        (18, 5, 73), (19, 5, 73), (20, 5, 73),
    )),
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
