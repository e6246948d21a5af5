#!/usr/bin/env python3
"""Reads talread's JSON, JSON lines and CSV exports back with Python's own
json and csv modules and checks every answer against the .APP bytes (decoded
with Python's cp437 codec, the bytes below 0x20 and 0x7F as the glyphs a PC
screen shows for them) and against what was typed; checks the command line's
exit statuses, error lines, lists of names and colour choice too.

usage: readback.py TALREAD FIXTURE_DIR VERSION
FIXTURE_DIR is what make_fixtures wrote (see expected.tsv there)."""

import csv
import io
import json
import os
import pty
import re
import subprocess
import sys
import tempfile
import unicodedata

FAILURES = []

# Each line of stdout/stderr for the text view: the header and 25 lines a screen.
SCREEN_LINES = 25


def check(cond, what):
    if not cond:
        FAILURES.append(what)


def unhex(s):
    return None if s == "-" else bytes.fromhex(s)


# The glyphs of the bytes that Python's cp437 codec decodes as control
# characters, 0x00 to 0x1F and 0x7F, as the PC's character generator draws them.
LOW_GLYPHS = (" ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼")
DEL_GLYPH = "⌂"


def cp437_screen(raw):
    return "".join(LOW_GLYPHS[b] if b < 0x20 else DEL_GLYPH if b == 0x7F else bytes([b]).decode("cp437")
                   for b in raw)


SCROLLED = {}


def load_expected(fixture_dir):
    roles, answers, bad = {}, {}, {}
    with open(os.path.join(fixture_dir, "expected.tsv"), encoding="ascii") as f:
        for line in f:
            kind, *rest = line.rstrip("\n").split("\t")
            if kind == "role":
                name, role = unhex(rest[0]), unhex(rest[1])
                roles[name] = role.decode() if role is not None else None
            elif kind == "answer":
                name, section, key, row, col, limit, typed = rest
                typed = unhex(typed)
                answers.setdefault(unhex(name), []).append(
                    (section, key, int(row), int(col), int(limit),
                     typed.decode("utf-8") if typed is not None else None))
            elif kind == "scrolled":
                SCROLLED[unhex(rest[0])] = (int(rest[1]), None if rest[2] == "-" else int(rest[2]))
            elif kind == "bad":
                bad[unhex(rest[0])] = unhex(rest[1]).decode()
    return roles, answers, bad


def gap_answer(data, section, row, col, limit):
    """The answer in a gap (ROW where it stands in the record), decoded
    independently: every byte as its glyph, 0x00 (which cannot be typed) as a
    blank, trimmed."""
    base = 0 if section == "general" else 2000
    start = base + (row - 1) * 80 + (col - 1)
    raw = data[start:start + min(limit - 1, 81 - col)]
    return cp437_screen(raw.replace(b"\x00", b" ")).rstrip(" ")


def spreadsheet_safe(value):
    return "'" + value if value[:1] in ("=", "+", "-", "@", "\t", "\r") else value


def run(talread, args, cwd):
    return subprocess.run([talread] + args, cwd=cwd, capture_output=True)


def check_controls(text, allowed, what):
    for ch in text:
        cat = unicodedata.category(ch)
        if cat == "Cc" and ch not in allowed:
            FAILURES.append("%s: control U+%04X" % (what, ord(ch)))
            return


def check_json_objects(objects, names, fixture_dir, roles, answers, how):
    check(len(objects) == len(names), "%s: one object per file" % how)
    for name, obj in zip(names, objects):
        data = open(os.path.join(fixture_dir, os.fsdecode(name)), "rb").read()
        what = "%s %r" % (how, name)
        check(obj["file"] == escaped(name), what + ": file %r" % obj["file"])
        check(obj["complete"] == (roles[name] is not None), what + ": complete")
        check(obj["role"] == roles[name], what + ": role %r" % obj["role"])
        general_rows, role_rows = SCROLLED.get(name, (0, 0 if roles[name] is not None else None))
        check(obj["scrolled"] == {"general": general_rows, "role": role_rows},
              what + ": scrolled %r" % obj["scrolled"])
        if roles[name] is None:
            check(obj["answers"]["role"] is None, what + ": incomplete has role answers")
        for section, key, row, col, limit, typed in answers[name]:
            got = obj["answers"][section][key]
            want = gap_answer(data, section, row, col, limit)
            check(got == want, "%s %s.%s: %r != %r" % (what, section, key, got, want))
            if typed is not None:
                check(got == typed.rstrip(" "), "%s %s.%s: %r typed %r" % (what, section, key, got, typed))


def check_json(talread, fixture_dir, roles, answers):
    names = sorted(roles)
    p = run(talread, ["--json", "--"] + [os.fsdecode(n) for n in names], fixture_dir)
    check(p.returncode == 0, "--json exit status %d: %r" % (p.returncode, p.stderr))
    text = p.stdout.decode("utf-8")  # raises on invalid UTF-8
    check_controls(text, "\n", "--json output")
    doc = json.loads(text)
    check(isinstance(doc, list), "--json: an array")
    check_json_objects(doc, names, fixture_dir, roles, answers, "--json")
    p = run(talread, ["--json-lines", "--"] + [os.fsdecode(n) for n in names], fixture_dir)
    check(p.returncode == 0, "--json-lines exit status %d: %r" % (p.returncode, p.stderr))
    text = p.stdout.decode("utf-8")
    check_controls(text, "\n", "--json-lines output")
    lines = text.split("\n")
    check(lines[-1] == "", "--json-lines ends in a line end")
    check_json_objects([json.loads(l) for l in lines[:-1]], names, fixture_dir, roles, answers, "--json-lines")


def check_lists(talread, fixture_dir, roles, bad):
    """--files-from with a newline list, a NUL list and standard input: one
    document, the same as with the names on the command line; bad names in a
    list are refused one by one like bad arguments."""
    names = sorted(roles) + sorted(bad)
    direct = run(talread, ["--json", "--"] + [os.fsdecode(n) for n in names], fixture_dir)
    with tempfile.TemporaryDirectory() as tmp:
        by_line = os.path.join(tmp, "names.txt")
        by_nul = os.path.join(tmp, "names.nul")
        plain = [n for n in names if b"\n" not in n]
        with open(by_line, "wb") as f:
            f.write(b"".join(n + b"\n" for n in plain))
        with open(by_nul, "wb") as f:
            f.write(b"".join(n + b"\0" for n in names))
        cases = ((["--files-from", by_line], None, plain),
                 (["--files-from", by_nul, "-0"], None, names),
                 (["-0", "--files-from", "-"], b"".join(n + b"\0" for n in names), names),
                 (["--files-from", "-"], b"\n".join(plain), plain))
        for args, stdin, listed in cases:
            want = run(talread, ["--json", "--"] + [os.fsdecode(n) for n in listed], fixture_dir)
            p = subprocess.run([talread, "--json"] + args, cwd=fixture_dir, input=stdin or b"",
                               capture_output=True)
            what = "--files-from %r" % args
            check(p.returncode == 1, what + ": exit status %d" % p.returncode)
            check(p.stdout == want.stdout, what + ": not the document of the same names as arguments")
            check(p.stderr == want.stderr, what + ": error lines %r" % p.stderr[:200])
            json.loads(p.stdout)
        check(direct.stdout == run(talread, ["--json", "--files-from", by_nul, "-0"], fixture_dir).stdout,
              "--files-from: a NUL list is the command line's document")
        # Names on the command line come first, then the list's.
        first = sorted(roles)[0]
        p = run(talread, ["--json-lines", "--files-from", by_line, os.fsdecode(first)], fixture_dir)
        objs = [json.loads(l) for l in p.stdout.decode().splitlines()]
        check(objs and objs[0]["file"] == escaped(first), "--files-from: arguments first")
        # A list that cannot be read is reported like a file that cannot; the
        # names already known are still read.
        for listed, why in (("missing", b"No such file or directory"), (".", b"Is a directory")):
            p = run(talread, ["--json-lines", "--files-from", os.path.join(tmp, listed), os.fsdecode(first)],
                    fixture_dir)
            check(p.returncode == 1 and len(p.stdout.splitlines()) == 1
                  and p.stderr == b"talread: " + os.path.join(tmp, listed).encode() + b": " + why + b"\n",
                  "--files-from %s: %r %r" % (listed, p.stdout[:80], p.stderr))


def check_csv(talread, fixture_dir, roles, answers):
    names = sorted(roles)
    p = run(talread, ["--csv", "--"] + [os.fsdecode(n) for n in names], fixture_dir)
    check(p.returncode == 0, "--csv exit status %d" % p.returncode)
    raw = p.stdout.decode("utf-8")
    rows = list(csv.reader(io.StringIO(raw, newline=""), strict=True))
    check(raw.endswith("\r\n"), "--csv: rows end in CRLF")
    header = rows[0]
    check(header[:3] == ["file", "role", "handle"], "--csv header: %r" % header[:3])
    check(len(rows) == len(names) + 1, "--csv: one row per file")
    role_names = ("musician", "coder", "artist", "dist")
    for name, row in zip(names, rows[1:]):
        what = "--csv %r" % name
        check(len(row) == len(header), what + ": %d fields" % len(row))
        check(row[0] == escaped(name), what + ": file %r" % row[0])
        cell = dict(zip(header, row))
        check(cell["role"] == (roles[name] or ""), what + ": role %r" % cell["role"])
        data = open(os.path.join(fixture_dir, os.fsdecode(name)), "rb").read()
        filled = set()
        for section, key, row_, col, limit, typed in answers[name]:
            column = key if section == "general" else roles[name] + "_" + key
            filled.add(column)
            want = spreadsheet_safe(gap_answer(data, section, row_, col, limit))
            check(cell[column] == want, "%s %s: %r != %r" % (what, column, cell[column], want))
        general_rows, role_rows = SCROLLED.get(name, (0, 0 if roles[name] else None))
        check(header[-4:] == ["scrolled", "status", "votes_yes", "votes_no"] and
              [cell["status"], cell["votes_yes"], cell["votes_no"]] == ["undecided", "0", "0"],
              what + ": review columns %r" % header[-4:])
        check(cell["scrolled"] == "general %d" % general_rows +
              ("" if roles[name] is None else " role %d" % (role_rows or 0)),
              what + ": scrolled %r" % cell["scrolled"])
        for column in header:
            if column.startswith(role_names) and column not in filled:
                check(cell[column] == "", "%s %s: another role's column not empty" % (what, column))


def escaped(name):
    """A name as talread shows it: control characters and bad bytes as \\xNN."""
    out = []
    for ch in name.decode("utf-8", "surrogateescape"):
        if 0xDC80 <= ord(ch) <= 0xDCFF:
            out.append("\\x%02x" % (ord(ch) - 0xDC00))
        elif unicodedata.category(ch) == "Cc":
            out.append("".join("\\x%02x" % b for b in ch.encode("utf-8")))
        else:
            out.append(ch)
    return "".join(out)


def check_text(talread, fixture_dir, roles, bad):
    good = sorted(roles)
    order = good[:1] + sorted(bad) + good[1:]
    p = run(talread, [os.fsdecode(n) for n in order], fixture_dir)
    check(p.returncode == 1, "text view with bad files: exit status %d" % p.returncode)
    for name, (general_rows, role_rows) in SCROLLED.items():
        head = [l for l in p.stdout.decode().split("\n") if l.startswith(escaped(name) + ": handle")]
        want = ", general form scrolled by %d rows" % general_rows
        if role_rows:
            want += ", role form scrolled by %d rows" % role_rows
        check(len(head) == 1 and head[0].endswith(want), "text header of %r: %r" % (name, head))
    errors = p.stderr.decode("utf-8").splitlines()
    want = ["talread: %s: %s" % (escaped(n), bad[n]) for n in sorted(bad)]
    check(errors == want, "error lines %r != %r" % (errors, want))
    text = p.stdout.decode("utf-8")
    check_controls(text, "\n", "text view")
    check("\x1b" not in text, "text view piped is in colour")
    lines = text.split("\n")
    check(lines[-1] == "", "text view ends in a line end")
    want_lines = sum(1 + SCREEN_LINES * (2 if roles[n] else 1) for n in good)
    check(len(lines) - 1 == want_lines, "text view: %d lines, not %d" % (len(lines) - 1, want_lines))
    headers = [l for l in lines if l.startswith(tuple(escaped(n) + ": handle" for n in good))]
    check(len(headers) == len(good), "text view: a header per file")
    check(all(len(l) <= 80 for l in lines if not l.startswith(tuple(escaped(n) for n in good))),
          "text view: a line longer than 80 columns")


def on_terminal(talread, args, cwd, term):
    """talread's output when its standard output is a terminal."""
    master, slave = pty.openpty()
    env = dict(os.environ, TERM=term)
    env.pop("NO_COLOR", None)
    p = subprocess.Popen([talread] + args, cwd=cwd, stdout=slave, stderr=subprocess.DEVNULL, env=env)
    os.close(slave)
    out = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:
            break
        if not chunk:
            break
        out += chunk
    os.close(master)
    p.wait()
    return p.returncode, out.decode("utf-8")


def check_terminal(talread, fixture_dir):
    args = ["every_byte.APP", "run_coder.APP"]
    rc, out = on_terminal(talread, args, fixture_dir, "xterm")
    check(rc == 0, "colour view exit status %d" % rc)
    check("\x1b[0;32;40m" in out, "colour view on a terminal has no green on black")
    # Only SGR sequences may carry an ESC.
    stripped = re.sub(r"\x1b\[[0-9;]*m", "", out)
    check_controls(stripped, "\r\n", "colour view")
    for term, extra in (("dumb", []), ("xterm", ["--plain"])):
        rc, out = on_terminal(talread, extra + args, fixture_dir, term)
        check(rc == 0 and "\x1b" not in out, "TERM=%s %s: colour where plain was due" % (term, extra))
    rc, out = on_terminal(talread, ["--csv", "every_byte.APP"], fixture_dir, "xterm")
    check_controls(out, "\r\n", "CSV on a terminal")


def check_usage(talread, fixture_dir, version):
    for args, status in (([], 2), (["--bogus", "x.APP"], 2), (["--json", "--csv", "x.APP"], 2),
                         (["--help"], 0), (["--version"], 0)):
        p = run(talread, args, fixture_dir)
        check(p.returncode == status, "%r: exit status %d, not %d" % (args, p.returncode, status))
    p = run(talread, ["--version"], fixture_dir)
    check(p.stdout == ("talread %s\n" % version).encode(), "--version: %r" % p.stdout)
    p = run(talread, ["--help"], fixture_dir)
    check(p.stdout.startswith(b"Usage: talread"), "--help: %r" % p.stdout[:40])
    p = run(talread, ["-\x1bx"], fixture_dir)
    check(p.stderr.startswith(b"talread: unknown option '-\\x1bx'"), "unknown option shown: %r" % p.stderr)
    p = run(talread, ["--json", "short.APP"], fixture_dir)
    check(p.returncode == 1 and json.loads(p.stdout) == [], "--json of a bad file: %r" % p.stdout)
    for args in (["--files-from"], ["-0", "x.APP"], ["--plain", "--json-lines", "x.APP"]):
        p = run(talread, args, fixture_dir)
        check(p.returncode == 2 and p.stderr.startswith(b"talread: "), "%r: exit status %d" % (args, p.returncode))
    # Every mode reports a full output, --help and --version too.
    for args in (["--help"], ["--version"], ["--plain", "run_coder.APP"], ["--json", "run_coder.APP"],
                 ["--json-lines", "run_coder.APP"], ["--csv", "run_coder.APP"]):
        with open("/dev/full", "wb") as full:
            p = subprocess.run([talread] + args, cwd=fixture_dir, stdout=full, stderr=subprocess.PIPE)
        check(p.returncode == 1 and p.stderr.startswith(b"talread: cannot write the output: No space left"),
              "%r to a full output: %d %r" % (args, p.returncode, p.stderr))


def main():
    talread, fixture_dir, version = sys.argv[1:4]
    talread = os.path.abspath(talread)
    roles, answers, bad = load_expected(fixture_dir)
    check_json(talread, fixture_dir, roles, answers)
    check_lists(talread, fixture_dir, roles, bad)
    check_csv(talread, fixture_dir, roles, answers)
    check_text(talread, fixture_dir, roles, bad)
    check_terminal(talread, fixture_dir)
    check_usage(talread, fixture_dir, version)
    for f in FAILURES:
        print("FAIL:", f)
    print("%d failure(s)" % len(FAILURES))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
