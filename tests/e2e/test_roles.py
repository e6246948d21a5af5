"""A complete run of each role on a real terminal: the role chosen with Down,
both forms filled in, the closing line naming the file, and the saved .APP
file checked byte for byte against what the screens showed; then talread
shows the same rows from the file."""

import os
import stat
import subprocess
import unittest

import talapply_e2e as e2e

# Answers use printable ASCII, punctuation included, and letters that code
# page 437 has beyond ASCII, so every step from key to file byte is seen.
ALPHABET = "abcXYZ019 !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~äöüÄÖÜéèàçñ£¥"

# role index (menu position), Down presses to reach it, handle, file name
RUNS = {
    "musician": (0, 4, "Tracky", "Tracky.APP"),          # four Downs wrap round
    "coder": (1, 1, "CoderWithAVeryLongName", "CoderWit.APP"),
    "artist": (2, 2, "Järvi", "Järvi.APP"),
    "dist": (3, 3, "dist hq", "dist_hq.APP"),   # the blank becomes "_"
}


def form_answers(tag, fields):
    """An answer for every field: full length, except that every fifth field
    gets a short answer and the second field is left empty."""
    answers = []
    for i, (_, _, limit) in enumerate(fields):
        n = limit - 1
        if i == 1:
            n = 0
        elif i % 5 == 4:
            n = min(n, 3)
        answers.append(e2e.answer(f"{tag}{i}", n, ALPHABET))
    return answers


def record_rows(record):
    """The 25 rows of a 2000-byte form record as text (code page 437)."""
    low = sorted({b for b in record if b < 0x20 or b == 0x7F})
    if low:
        raise AssertionError(f"the record holds control bytes {low}")
    return [record[r * 80:(r + 1) * 80].decode("cp437") for r in range(25)]


def block_at(lines, block):
    """Where block stands in lines as consecutive lines (right-trimmed), or -1."""
    want = [b.rstrip() for b in block]
    got = [line.rstrip() for line in lines]
    for i in range(len(got) - len(want) + 1):
        if got[i:i + len(want)] == want:
            return i
    return -1


class Roles(unittest.TestCase):

    def run_role(self, key):
        index, downs, handle, filename = RUNS[key]
        role_name, (title_row, title_col, title), fields = e2e.ROLES[index]
        with e2e.start() as pane:
            e2e.wait_main(pane)
            for step in range(1, downs + 1):
                pane.send_keys("Down")
                e2e.wait_highlight(pane, e2e.MENU[step % 4][0])
            pane.send_keys("Enter")

            gen_answers = form_answers("g", e2e.GEN_FIELDS)
            gen_answers[0] = handle
            gen_rows, _ = e2e.fill_form(pane, e2e.GEN_FIELDS, gen_answers, "general")
            self.assertEqual(e2e.span(gen_rows, *e2e.GEN_TITLE[:2], len(e2e.GEN_TITLE[2])), e2e.GEN_TITLE[2])

            role_answers = form_answers(role_name[0], fields)
            pane.wait_for(lambda: e2e.span(pane.text(), title_row, title_col, len(title)) == title,
                          what=f"the {role_name} form's title")
            role_rows, _ = e2e.fill_form(pane, fields, role_answers, role_name)

            e2e.wait_saved(pane, filename)
            self.assertEqual(pane.exit_status(), 0)

            self.assertEqual(os.listdir(pane.cwd), [filename])
            path = os.path.join(pane.cwd, filename)
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
            with open(path, "rb") as f:
                data = f.read()
            self.assertEqual(len(data), 4000)
            self.assertEqual(data[574:575], handle[0].encode("cp437"),
                             "byte 574 holds the handle's first character")
            saved_gen, saved_role = record_rows(data[:2000]), record_rows(data[2000:])
            for r in range(25):
                self.assertEqual(saved_gen[r], gen_rows[r], f"general form, row {r + 1}")
                self.assertEqual(saved_role[r], role_rows[r], f"{role_name} form, row {r + 1}")

            self.check_talread(path, saved_gen + saved_role)

    def check_talread(self, path, rows):
        talread = e2e.PATHS.get("talread")
        self.assertTrue(talread and os.access(talread, os.X_OK), "talread is not built")
        proc = subprocess.run([talread, "--plain", path], capture_output=True, timeout=30,
                              env=dict(os.environ, LC_ALL="C.UTF-8"), stdin=subprocess.DEVNULL)
        self.assertEqual(proc.returncode, 0, proc.stderr.decode(errors="replace"))
        lines = proc.stdout.decode("utf-8").split("\n")
        first = block_at(lines, rows[:25])
        self.assertGreaterEqual(first, 0, "talread --plain does not show the general form's rows:\n"
                                + proc.stdout.decode("utf-8"))
        self.assertGreaterEqual(block_at(lines[first + 25:], rows[25:]), 0,
                                "talread --plain does not show the role form's rows after them:\n"
                                + proc.stdout.decode("utf-8"))

    def test_musician(self):
        self.run_role("musician")

    def test_coder(self):
        self.run_role("coder")

    def test_artist(self):
        self.run_role("artist")

    def test_dist(self):
        self.run_role("dist")


if __name__ == "__main__":
    e2e.main()
