#!/usr/bin/env python3
"""Reads talread's art files, art pack and gallery back with readers of their own:
an independent SAUCE and ANSI reader written here, Debian's ansilove, and
headless chromium; the pack also with unzip and Python's zipfile.

usage: art_check.py TALREAD FIXTURE_DIR ANSILOVE CHROMIUM
FIXTURE_DIR is what art_fixtures wrote."""

import calendar
import html.parser
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from PIL import Image, ImageChops

FAILURES = []
TALREAD, FIXTURES, ANSILOVE, CHROMIUM = sys.argv[1:5]
COLS, ROWS = 80, 50
HANDLE = (8, 15, 23)  # row, column, limit of the handle's gap
# Bytes an ANSI viewer acts on, and the byte written in their place.
STAND_INS = {0x00: 0x20, 0x09: ord("o"), 0x0A: 0x08, 0x0D: 0x0E, 0x1A: 0x10, 0x1B: 0x11}
ROLES = ["musician", "coder", "artist", "dist"]
SAUCE_GROUP = "TALVERIMOND"


def check(cond, what):
    if not cond:
        FAILURES.append(what)
    return cond


def run(args, timeout=60, **kw):
    return subprocess.run(args, capture_output=True, timeout=timeout, **kw)


def text_bytes(raw):
    return bytes(STAND_INS.get(b, b) for b in raw)


# --- an independent SAUCE reader ---------------------------------------------

def read_sauce(data):
    rec = data[-128:]
    s = {"id": rec[0:7], "eof": data[-129], "file_size": int.from_bytes(rec[90:94], "little")}
    s["title"], s["author"], s["group"] = rec[7:42], rec[42:62], rec[62:82]
    s["date"] = rec[82:90].decode("ascii")
    s["data_type"], s["file_type"] = rec[94], rec[95]
    s["tinfo"] = [int.from_bytes(rec[96 + 2 * i:98 + 2 * i], "little") for i in range(4)]
    s["comments"], s["flags"], s["font"] = rec[104], rec[105], rec[106:128]
    return s


def expected_title(app_bytes, role, scrolled):
    row, col, limit = HANDLE
    start = (row - 1 - scrolled) * 80 + (col - 1)
    handle = text_bytes(app_bytes[start:start + limit - 1]).rstrip(b" ")
    title = handle + (b" applies as " + role.encode() if role else b", incomplete")
    return handle, title


def pad(b, n):
    return b[:n].ljust(n, b" ")


def check_sauce(path, app_bytes, role, mtime, data_type, file_type, tinfo):
    data = open(path, "rb").read()
    s = read_sauce(data)
    name = os.path.basename(path)
    # scrolled_*.APP: the general form's screen scrolled by two rows.
    handle, title = expected_title(app_bytes, role, 2 if name.startswith("scrolled") else 0)
    check(s["id"] == b"SAUCE00", f"{name}: SAUCE id {s['id']!r}")
    check(s["eof"] == 0x1A, f"{name}: no Ctrl-Z before SAUCE")
    check(s["file_size"] == len(data) - 129, f"{name}: FileSize {s['file_size']} for {len(data) - 129} bytes")
    check(s["title"] == pad(title, 35), f"{name}: title {s['title'].decode('cp437')!r}")
    check(s["author"] == pad(handle, 20), f"{name}: author {s['author'].decode('cp437')!r}")
    check(s["group"] == pad(b"TALVERIMOND", 20), f"{name}: group {s['group']!r}")
    check(s["date"] == time.strftime("%Y%m%d", time.gmtime(mtime)), f"{name}: date {s['date']}")
    check((s["data_type"], s["file_type"]) == (data_type, file_type), f"{name}: types {s['data_type']}/{s['file_type']}")
    check(s["tinfo"] == tinfo, f"{name}: tinfo {s['tinfo']}")
    check(s["comments"] == 0, f"{name}: comments {s['comments']}")
    # ANSiFlags: bit 0 blink mode (0), bits 1-2 letter spacing 10 = 9 pixels,
    # bits 3-4 aspect ratio 01 = legacy.
    check(s["flags"] & 1 == 0 and (s["flags"] >> 1) & 3 == 2 and (s["flags"] >> 3) & 3 == 1,
          f"{name}: flags {s['flags']:#04x}")
    check(s["font"] == b"IBM VGA".ljust(22, b"\0"), f"{name}: font {s['font']!r}")
    # Every text field is code page 437 that a terminal shows without acting on it.
    for field in ("title", "author", "group"):
        check(not any(b in STAND_INS and b != 0x20 for b in s[field]), f"{name}: control byte in {field}")
    return s


# --- an independent ANSI reader ----------------------------------------------

SGR = re.compile(rb"\x1b\[([0-9;]*)m")


def read_ans(data):
    """Cells of ANSI art as a DOS viewer draws them: (byte, attribute) per
    cell, None where nothing was written; wraps at column 80 at once."""
    end = data.index(b"\x1a")
    body = data[:end]
    grid = [[None] * COLS for _ in range(ROWS)]
    fg, bg, bold, blink = 7, 0, False, False
    ansi_to_pc = [0, 4, 2, 6, 1, 5, 3, 7]
    x = y = 0
    i = 0
    while i < len(body):
        b = body[i]
        if x == COLS:
            x, y = 0, y + 1
        if b == 0x1B:
            m = SGR.match(body, i)
            if not check(m is not None, f"escape other than SGR at {i}"):
                return grid
            for p in (m.group(1) or b"0").split(b";"):
                v = int(p or b"0")
                check(v in (0, 1, 5) or 30 <= v <= 37 or 40 <= v <= 47, f"SGR {v} used")
                if v == 0:
                    fg, bg, bold, blink = 7, 0, False, False
                elif v == 1:
                    bold = True
                elif v == 5:
                    blink = True
                elif 30 <= v <= 37:
                    fg = ansi_to_pc[v - 30]
                elif 40 <= v <= 47:
                    bg = ansi_to_pc[v - 40]
            i = m.end()
            continue
        if b == 0x0D:
            check(body[i + 1:i + 2] == b"\n", f"CR without LF at {i}")
        elif b == 0x0A:
            x, y = 0, y + 1
        else:
            check(b not in STAND_INS, f"byte {b:#04x} in ANSI data at {i}")
            if check(y < ROWS, f"ANSI data beyond row {ROWS}"):
                grid[y][x] = (b, fg | (8 if bold else 0) | (bg << 4) | (0x80 if blink else 0))
            x += 1
        i += 1
    return grid


def check_ans(path, bin_cells):
    data = open(path, "rb").read()
    grid = read_ans(data)
    name = os.path.basename(path)
    bad = []
    for y in range(ROWS):
        for x in range(COLS):
            k = 2 * (y * COLS + x)
            ch, attr = bin_cells[k], bin_cells[k + 1]
            got = grid[y][x]
            blank_on_black = ch in (0x00, 0x20) and attr & 0x70 == 0
            if got is None:
                if not blank_on_black:
                    bad.append((x + 1, y + 1))
            elif got != (STAND_INS.get(ch, ch), attr) and not (blank_on_black and got[0] == 0x20 and got[1] & 0x70 == 0):
                bad.append((x + 1, y + 1))
    check(not bad, f"{name}: cells differ from the .bin at {bad[:5]}")
    check(any(c is not None for c in grid[ROWS - 1]), f"{name}: last row empty (a viewer would cut the picture)")
    # (A CR LF after a full row would move every later row down one.)


# --- PNG images ---------------------------------------------------------------

def image(path):
    return Image.open(path).convert("RGB")


def differing_cells(a, b):
    box = ImageChops.difference(a, b)
    px = box.load()
    cells = set()
    bbox = box.getbbox()
    if bbox is None:
        return cells
    for yy in range(bbox[1], bbox[3]):
        for xx in range(bbox[0], bbox[2]):
            if px[xx, yy] != (0, 0, 0):
                cells.add((xx // 9, yy // 16))
    return cells


def check_consumers(out, base, app_bytes, bin_cells, work):
    """ansilove reads the SAUCE and renders both files at 80 columns."""
    for ext in ("bin", "ans"):
        r = run([ANSILOVE, "-s", f"{out}/{base}.{ext}"])
        text = r.stdout.decode("cp437")
        s = read_sauce(open(f"{out}/{base}.{ext}", "rb").read())
        for field, label in (("title", "Title"), ("author", "Author"), ("group", "Group")):
            want = s[field].decode("cp437").rstrip(" ")
            check(re.search(rf"^{label}: {re.escape(want)} *$", text, re.M) is not None,
                  f"ansilove -s {base}.{ext}: no {label} {want!r} in {text!r}")
    ours = image(f"{out}/{base}.png")
    check(ours.size == (720, 800), f"{base}.png is {ours.size}")
    r = run([ANSILOVE, "-c", "80", "-b", "9", "-o", f"{work}/{base}.bin.png", f"{out}/{base}.bin"])
    check(r.returncode == 0, f"ansilove {base}.bin: {r.stderr!r}")
    theirs = image(f"{work}/{base}.bin.png")
    check(theirs.size == (720, 800), f"ansilove {base}.bin at 80 columns: {theirs.size}")
    check(theirs.size == ours.size and not differing_cells(theirs, ours), f"{base}.png differs from ansilove's .bin")
    r = run([ANSILOVE, "-b", "9", "-o", f"{work}/{base}.ans.png", f"{out}/{base}.ans"])
    check(r.returncode == 0, f"ansilove {base}.ans: {r.stderr!r}")
    theirs = image(f"{work}/{base}.ans.png")
    check(theirs.size == (720, 800), f"ansilove {base}.ans: {theirs.size}")
    # Only the cells that hold a stand-in may look different.
    stand_in_cells = {(i // 2 % COLS, i // 2 // COLS) for i in range(0, len(bin_cells), 2) if bin_cells[i] in STAND_INS
                      and bin_cells[i] != 0}
    if theirs.size == ours.size:
        extra = differing_cells(theirs, ours) - stand_in_cells
        check(not extra, f"{base}.ans drawn by ansilove differs from {base}.png at {sorted(extra)[:5]}")
    # With the SAUCE's hints: 80 columns, the 9-pixel font, legacy aspect (x 1.35).
    r = run([ANSILOVE, "-S", "-o", f"{work}/{base}.S.png", f"{out}/{base}.ans"])
    check(image(f"{work}/{base}.S.png").size == (720, 1080), f"ansilove -S {base}.ans: not 720 x 1080")


def check_synthetic(work):
    """A picture with every attribute, as the writers make it."""
    d = f"{FIXTURES}/synthetic"
    cells = open(f"{d}/every_attr.bin", "rb").read()[:8000]
    check_ans(f"{d}/every_attr.ans", cells)
    ours = image(f"{d}/every_attr.png")
    r = run([ANSILOVE, "-b", "9", "-o", f"{work}/every.ans.png", f"{d}/every_attr.ans"])
    theirs = image(f"{work}/every.ans.png")
    check(theirs.size == ours.size == (720, 800), f"every_attr: sizes {theirs.size} {ours.size}")
    if theirs.size == ours.size:
        diff = differing_cells(theirs, ours)
        check(not diff, f"every_attr.ans drawn by ansilove differs from the PNG at {sorted(diff)[:5]}")
    # ansilove's own .bin drawing takes 8 off a background above 8 only, so
    # the blink bit on black draws dark grey there: the PNG masks it.
    r = run([ANSILOVE, "-c", "80", "-b", "9", "-o", f"{work}/every.bin.png", f"{d}/every_attr.bin"])
    theirs = image(f"{work}/every.bin.png")
    blink_on_black = {(i // 2 % COLS, i // 2 // COLS) for i in range(1, 8000, 2) if cells[i] >> 4 == 8}
    if check(theirs.size == ours.size, f"every_attr.bin: {theirs.size}"):
        diff = differing_cells(theirs, ours) - blink_on_black
        check(not diff, f"every_attr.bin drawn by ansilove differs from the PNG at {sorted(diff)[:5]}")


def picture_chars(app_bytes):
    if len(app_bytes) == 4000:
        return app_bytes
    return app_bytes + b" " * 2000


def check_exports(work):
    out = f"{work}/export"
    names = sorted(n for n in os.listdir(FIXTURES) if n.endswith(".APP"))
    check(len(names) == 10, f"fixtures: {names}")
    mtimes = {}
    for i, n in enumerate(names):
        mtimes[n] = calendar.timegm((2024, 2, 29, 12, 0, 0)) + i * 86400 * 40
        os.utime(f"{FIXTURES}/{n}", (mtimes[n], mtimes[n]))
    r = run([TALREAD, "--export", "ans,bin,png", "--outdir", out] + [f"{FIXTURES}/{n}" for n in names])
    check(r.returncode == 0 and r.stdout == b"" and r.stderr == b"", f"export: {r.returncode} {r.stderr!r}")
    for n in names:
        base = n[:-4]
        app_bytes = open(f"{FIXTURES}/{n}", "rb").read()
        role = None if len(app_bytes) == 2000 else next(
            (x for x in ROLES if n.endswith(f"_{x}.APP")), "coder" if n.startswith("hostile") else None)
        data = open(f"{out}/{base}.bin", "rb").read()
        check(len(data) == 8000 + 1 + 128, f"{base}.bin: {len(data)} bytes")
        cells = data[:8000]
        check(cells[0::2] == picture_chars(app_bytes), f"{base}.bin: characters are not the file's")
        if len(app_bytes) == 2000:
            check(set(cells[4001::2]) == {0x07}, f"{base}.bin: second screen not blank")
        check_sauce(f"{out}/{base}.bin", app_bytes, role, mtimes[n], 5, 40, [0, 0, 0, 0])
        check_sauce(f"{out}/{base}.ans", app_bytes, role, mtimes[n], 1, 1, [80, 50, 0, 0])
        check_ans(f"{out}/{base}.ans", cells)
        check_consumers(out, base, app_bytes, cells, work)
    return names, mtimes


# --- the gallery --------------------------------------------------------------

class Dom(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.elements = []  # (tag, attrs)
        self.text = []      # (innermost open tag, data)
        self.stack = []

    def handle_starttag(self, tag, attrs):
        self.elements.append((tag, attrs))
        if tag not in ("img", "meta"):
            self.stack.append(tag)

    def handle_endtag(self, tag):
        while self.stack and self.stack.pop() != tag:
            pass

    def handle_data(self, data):
        self.text.append((self.stack[-1] if self.stack else None, data))


ALLOWED = {
    "html": {"lang"}, "head": set(), "meta": {"charset", "name", "content", "http-equiv"}, "title": set(),
    "link": {"rel", "type", "href", "title"}, "style": set(), "body": set(), "h1": set(), "p": set(),
    "a": {"href"}, "main": set(), "article": {"id"}, "h2": set(), "time": set(),
    "img": {"src", "width", "height", "alt", "loading"}, "nav": {"class"}, "details": set(),
    "summary": set(), "pre": set(), "table": set(), "thead": set(), "tbody": set(), "tr": set(), "th": set(),
    "td": set(),
}
# How many page loads the pixel check of the gallery may take.
SCREENSHOT_TRIES = 4

PAGES = ["index.html", "musician.html", "coder.html", "artist.html", "dist.html", "incomplete.html",
         "undecided.html", "trial.html", "accepted.html", "declined.html"]
STATUSES = ["undecided", "trial", "accepted", "declined"]


class Chromium:
    """Headless chromium with a fresh profile; killed at the end, even on failure."""

    def __init__(self, work):
        self.profile = tempfile.mkdtemp(dir=work)

    def run(self, url, *args):
        flags = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", f"--user-data-dir={self.profile}",
                 "--hide-scrollbars", "--force-device-scale-factor=1", "--force-color-profile=srgb"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")
        p = subprocess.Popen([CHROMIUM] + flags + list(args) + [url], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            out, _ = p.communicate(timeout=90)
        except subprocess.TimeoutExpired:
            out = b""
            check(False, f"chromium did not finish on {url}")
        finally:
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            p.wait()
        return out


def page_ids(gallery, page, cache={}):
    key = f"{gallery}/{page}"
    if key not in cache:
        dom = Dom()
        dom.feed(open(key, encoding="utf-8").read())
        cache[key] = {dict(a).get("id") for _, a in dom.elements}
    return cache[key]


def check_page_links(gallery, dom):
    """Every link and source names a file of the gallery, and a fragment a card of its page."""
    page_ids.__defaults__[0].clear()
    for tag, attrs in dom.elements:
        for k, v in attrs:
            if k in ("href", "src"):
                name, _, fragment = v.partition("#")
                check("/" not in v and ":" not in v and os.path.isfile(f"{gallery}/{name}"),
                      f"gallery link {v!r} is not a file of the gallery")
                if fragment and os.path.isfile(f"{gallery}/{name}"):
                    check(fragment in page_ids(gallery, name), f"gallery link {v!r}: no such card")


def table_rows(gallery, page):
    """The triage table of `page` as (card link, [cells]) per row."""
    class Rows(html.parser.HTMLParser):
        def __init__(self):
            super().__init__(convert_charrefs=True)
            self.rows, self.cell, self.in_body = [], None, False

        def handle_starttag(self, tag, attrs):
            if tag == "tbody":
                self.in_body = True
            elif tag == "tr" and self.in_body:
                self.rows.append([None, []])
            elif tag == "td" and self.in_body:
                self.cell = ""
            elif tag == "a" and self.cell is not None:
                self.rows[-1][0] = dict(attrs)["href"]

        def handle_endtag(self, tag):
            if tag == "td" and self.cell is not None:
                self.rows[-1][1].append(self.cell)
                self.cell = None
            elif tag == "tbody":
                self.in_body = False

        def handle_data(self, data):
            if self.cell is not None:
                self.cell += data

    p = Rows()
    p.feed(open(f"{gallery}/{page}", encoding="utf-8").read())
    return p.rows


ATOM = "{http://www.w3.org/2005/Atom}"


def check_feed(gallery, newest_first, mtimes):
    """feed.xml is Atom as RFC 4287 requires it: the feed's and each entry's id, title and updated."""
    import xml.etree.ElementTree as ET
    try:
        feed = ET.parse(f"{gallery}/feed.xml").getroot()
    except ET.ParseError as e:
        check(False, f"feed.xml does not parse: {e}")
        return
    check(feed.tag == f"{ATOM}feed", f"feed root {feed.tag}")
    for child in ("id", "title", "updated"):
        check(len(feed.findall(f"{ATOM}{child}")) == 1, f"feed: not one <{child}>")
    check(feed.find(f"{ATOM}author/{ATOM}name") is not None, "feed: no author name")
    stamp = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ")
    entries = feed.findall(f"{ATOM}entry")
    check(len(entries) == min(50, len(newest_first)), f"feed: {len(entries)} entries")
    ids = set()
    for e, n in zip(entries, newest_first):
        for child in ("id", "title", "updated"):
            check(len(e.findall(f"{ATOM}{child}")) == 1, f"entry of {n}: not one <{child}>")
        ids.add(e.findtext(f"{ATOM}id"))
        check(e.findtext(f"{ATOM}updated") == time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(mtimes[n])),
              f"entry of {n}: updated {e.findtext(f'{ATOM}updated')}")
        link = e.find(f"{ATOM}link")
        check(link is not None and link.get("href") == f"index.html#app-{n[:-4]}", f"entry of {n}: link")
        check(e.findtext(f"{ATOM}id", "").startswith("urn:uuid:"), f"entry of {n}: id")
    check(len(ids) == len(entries), "feed: entry ids not unique")
    check(feed.findtext(f"{ATOM}updated") == time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(mtimes[newest_first[0]])),
          "feed: updated is not its newest entry's")


def check_pages(gallery, names, mtimes, roles):
    """Every page parses, its links resolve, and each role page holds exactly its rows."""
    newest_first = sorted(names, key=lambda n: -mtimes[n])
    for page in PAGES:
        dom = Dom()
        dom.feed(open(f"{gallery}/{page}", encoding="utf-8").read())
        check_page_links(gallery, dom)
        links = [dict(a)["href"] for t, a in dom.elements if t == "a"]
        check(all(p in links for p in PAGES + ["feed.xml", "applications.json"]), f"{page} lacks page links")
        # Without reviews every application is undecided.
        want = [n for n in newest_first if page in ("index.html", "undecided.html") or roles[n] == page[:-5]]
        rows = table_rows(gallery, page)
        check([r[0] for r in rows] == [f"index.html#app-{n[:-4]}" for n in want],
              f"{page}: rows {[r[0] for r in rows]}")
        for (link, cells), n in zip(rows, want):
            check(len(cells) == 9 and cells[1] == roles[n] and cells[2:4] == ["undecided", "0 yes 0 no"] and
                  cells[8] == time.strftime("%Y-%m-%d", time.gmtime(mtimes[n])), f"{page}: row of {n}: {cells}")
    dom = Dom()
    dom.feed(open(f"{gallery}/index.html", encoding="utf-8").read())
    imgs = [dict(a) for t, a in dom.elements if t == "img"]
    check(all(i.get("loading") == "lazy" for i in imgs), "pictures not loaded lazily")
    check_feed(gallery, newest_first, mtimes)


def check_growing(work, gallery, names, mtimes):
    """A second run renders only what is new or changed."""
    import hashlib
    import json
    files = [f"{FIXTURES}/{n}" for n in names]
    doc = json.load(open(f"{gallery}/applications.json", encoding="utf-8"))
    for d, n in zip(doc, names):
        g = d.get("gallery", {})
        check(g.get("base") == n[:-4] and g.get("sha256") == hashlib.sha256(open(f"{FIXTURES}/{n}", "rb").read()).hexdigest()
              and g.get("mtime") == mtimes[n], f"applications.json's record of {n}: {g}")
    inodes = lambda: {n: os.stat(f"{gallery}/{n}").st_ino for n in os.listdir(gallery) if n.endswith((".png", ".ans", ".bin"))}
    before = inodes()
    grow = f"{work}/grow"
    os.makedirs(grow)
    shutil.copy(f"{FIXTURES}/run_artist.APP", f"{grow}/newcomer.APP")
    os.utime(f"{grow}/newcomer.APP", (mtimes[names[0]] + 5, mtimes[names[0]] + 5))
    r = run([TALREAD, "--html", gallery] + files + [f"{grow}/newcomer.APP"])
    check(r.returncode == 0, f"growing --html: {r.returncode} {r.stderr!r}")
    after = inodes()
    check({n for n in after if after[n] != before.get(n)} == {"newcomer.png", "newcomer.ans", "newcomer.bin"},
          f"a second run with one new file drew {sorted(n for n in after if after[n] != before.get(n))}")
    check(len(table_rows(gallery, "index.html")) == len(names) + 1, "the new application is not in the table")
    # A file that changed (other answers, same name) is drawn again, and only it.
    shutil.copy(f"{FIXTURES}/run_dist.APP", f"{grow}/newcomer.APP")
    os.utime(f"{grow}/newcomer.APP", (mtimes[names[0]] + 5, mtimes[names[0]] + 5))
    run([TALREAD, "--html", gallery] + files + [f"{grow}/newcomer.APP"])
    again = inodes()
    check({n for n in again if again[n] != after[n]} == {"newcomer.png", "newcomer.ans", "newcomer.bin"},
          f"a changed file: drew {sorted(n for n in again if again[n] != after[n])}")
    check(open(f"{gallery}/newcomer.APP", "rb").read() == open(f"{FIXTURES}/run_dist.APP", "rb").read(),
          "the changed file's copy is old")
    check([r[0] for r in table_rows(gallery, "dist.html")].count("index.html#app-newcomer") == 1 and
          "index.html#app-newcomer" not in [r[0] for r in table_rows(gallery, "artist.html")],
          "the changed file is not on its new role's page alone")
    # A picture removed from the folder is drawn again.
    os.unlink(f"{gallery}/run_coder.png")
    run([TALREAD, "--html", gallery] + files + [f"{grow}/newcomer.APP"])
    check(os.path.isfile(f"{gallery}/run_coder.png"), "a removed picture is not drawn again")


def screenshot(browser, gallery, page, height):
    """A screenshot of `page`, kept beside the fixtures as the test's artefact."""
    shots = f"{os.path.dirname(FIXTURES)}/screenshots"
    os.makedirs(shots, exist_ok=True)
    shot = f"{shots}/{page[:-5]}.png"
    if os.path.exists(shot):
        os.unlink(shot)
    # Headless chromium loads lazy pictures only near its first viewport;
    # the screenshot is of the whole page, so it loads them all.
    browser.run(f"file://{gallery}/{page}", f"--screenshot={shot}", f"--window-size=800,{height}",
                "--blink-settings=lazyLoadEnabled=false")
    return shot if check(os.path.isfile(shot), f"chromium made no screenshot of {page}") else None


def find_picture(shot, pic):
    """Where `pic` stands in `shot`, pixel for pixel, or None."""
    sw = shot.size[0]
    sb = shot.tobytes()
    for row in range(0, pic.size[1], 16):
        line = pic.crop((0, row, pic.size[0], row + 1)).tobytes()
        if len(set(line[i:i + 3] for i in range(0, len(line), 3))) > 2:
            break
    at = sb.find(line)
    while at >= 0:
        y, x3 = divmod(at, sw * 3)
        if x3 % 3 == 0 and x3 // 3 + pic.size[0] <= sw:
            x = x3 // 3
            box = (x, y - row, x + pic.size[0], y - row + pic.size[1])
            if box[1] >= 0 and box[3] <= shot.size[1] and ImageChops.difference(shot.crop(box), pic).getbbox() is None:
                return box
        at = sb.find(line, at + 1)
    return None


def check_gallery(work, names, mtimes, browser):
    gallery = f"{work}/gallery"
    r = run([TALREAD, "--html", gallery] + [f"{FIXTURES}/{n}" for n in names])
    check(r.returncode == 0, f"--html: {r.returncode} {r.stderr!r}")
    # Private: the folder 0700, every file 0600, whatever the umask.
    check(os.stat(gallery).st_mode & 0o777 == 0o700, f"gallery folder mode {os.stat(gallery).st_mode:o}")
    modes = {oct(os.stat(f"{gallery}/{n}").st_mode & 0o777) for n in os.listdir(gallery)}
    check(modes == {"0o600"}, f"gallery file modes {modes}")
    # An earlier gallery's other files are left alone.
    open(f"{gallery}/stale.txt", "w").write("kept")
    page = open(f"{gallery}/index.html", encoding="utf-8").read()
    dom = Dom()
    dom.feed(page)
    newest_first = sorted(names, key=lambda n: -mtimes[n])
    imgs = [dict(a)["src"] for t, a in dom.elements if t == "img"]
    check(imgs == [n[:-4] + ".png" for n in newest_first], f"cards not newest first: {imgs}")
    for n in names:
        base = n[:-4]
        for ext in ("APP", "ans", "bin", "json", "png"):
            check(os.path.isfile(f"{gallery}/{base}.{ext}"), f"gallery lacks {base}.{ext}")
        check(open(f"{gallery}/{base}.APP", "rb").read() == open(f"{FIXTURES}/{n}", "rb").read(),
              f"{base}.APP is not a copy")
    import json
    doc = json.load(open(f"{gallery}/applications.json", encoding="utf-8"))
    check([d["file"] for d in doc] == [f"{FIXTURES}/{n}" for n in names], "applications.json is not the --json document")
    r = run([TALREAD, "--json"] + [f"{FIXTURES}/{n}" for n in names])
    check(json.loads(r.stdout) == [{k: v for k, v in d.items() if k != "gallery"} for d in doc],
          "applications.json differs from --json but for its records")
    roles = {d["file"].rsplit("/", 1)[1]: d["role"] or "incomplete" for d in doc}
    check_pages(gallery, names, mtimes, roles)
    check_growing(work, gallery, names, mtimes)
    check(open(f"{gallery}/stale.txt").read() == "kept", "a file of the gallery's folder was touched")

    # The browser shows every card's picture, pixel for pixel, and a role page's table.
    shown = names[:4]
    r = run([TALREAD, "--html", gallery] + [f"{FIXTURES}/{n}" for n in shown])
    page = open(f"{gallery}/index.html", encoding="utf-8").read()
    check(page.count("<article ") == len(shown), "a second run does not rewrite the gallery from the files given")
    # A loaded machine may hand chromium's screenshot over before every
    # picture is decoded: a few tries, each a whole new page load.
    pics = {n: image(f"{gallery}/{n[:-4]}.png") for n in shown}
    missing = list(shown)
    for _ in range(SCREENSHOT_TRIES):
        shot = screenshot(browser, gallery, "index.html", len(shown) * 1100 + 1400)
        if not shot:
            break
        screen = image(shot)
        missing = [n for n in shown if find_picture(screen, pics[n]) is None]
        if not missing:
            break
    for n in missing:
        check(False, f"{n[:-4]}.png is not shown in the browser")
    screenshot(browser, gallery, "coder.html", 600)
    dumped = browser.run(f"file://{gallery}/coder.html", "--dump-dom").decode("utf-8", "replace")
    want = [n for n in sorted(shown, key=lambda n: -mtimes[n]) if roles[n] == "coder"]
    got = re.findall(r'<a href="index.html#app-([^"]+)"', dumped)
    check(got == [n[:-4] for n in want], f"chromium's coder.html rows {got}, not {want}")


def check_hostile_gallery(work, browser):
    """Hostile answers and hostile file names inject nothing into the page."""
    src = f"{work}/hostile_in"
    os.makedirs(src)
    hostile_names = ['"><img src=x onerror=alert(1)>.APP', "<script>alert(1)<.APP", "a'b\"c&d.APP",
                     "\x1b[31m\x9b.APP", "..APP", "%2e%2e.APP", "java:script:x.APP"]
    files = []
    apps = sorted(n for n in os.listdir(FIXTURES) if n.startswith("hostile"))
    for i, name in enumerate(hostile_names):
        shutil.copy(f"{FIXTURES}/{apps[i % len(apps)]}", f"{src}/{name}")
        files.append(f"{src}/{name}")
    for n in apps:
        files.append(f"{FIXTURES}/{n}")
    gallery = f"{work}/hostile_gallery"
    run([TALREAD, "--html", gallery, files[0]])
    # Links planted in an earlier gallery where the pages and pictures go:
    # replaced, not followed.
    sentinel = f"{work}/sentinel"
    open(sentinel, "w").write("sentinel")
    planted = ["index.html", "coder.html", "feed.xml"] + [n for n in os.listdir(gallery) if n.endswith(".png")]
    for name in planted:
        if os.path.exists(f"{gallery}/{name}"):
            os.unlink(f"{gallery}/{name}")
        os.symlink(sentinel, f"{gallery}/{name}")
    r = run([TALREAD, "--html", gallery] + files)
    check(r.returncode == 0, f"hostile --html: {r.returncode} {r.stderr!r}")
    check(open(sentinel).read() == "sentinel", "--html wrote through a link")
    check(not any(os.path.islink(f"{gallery}/{n}") for n in planted),
          "a planted link is still a link")
    dumped = browser.run(f"file://{gallery}/index.html", "--dump-dom").decode("utf-8", "replace")
    dom = Dom()
    dom.feed(dumped)
    check(len(dom.elements) > 10, "chromium dumped no page")
    for tag, attrs in dom.elements:
        if check(tag in ALLOWED, f"injected element <{tag}>"):
            for k, v in attrs:
                check(k in ALLOWED[tag], f"injected attribute {k}={v!r} on <{tag}>")
    check(sum(1 for t, _ in dom.elements if t == "img") == len(files), "not one picture per card")
    for page in PAGES[1:]:
        d = Dom()
        d.feed(browser.run(f"file://{gallery}/{page}", "--dump-dom").decode("utf-8", "replace"))
        check(all(t in ALLOWED and all(k in ALLOWED[t] for k, _ in a) for t, a in d.elements),
              f"an injected element or attribute on {page}")
    check_page_links(gallery, dom)
    # The hostile texts are there, as text.
    texts = "".join(d for _, d in dom.text)
    for s in ('"><img src=x onerror=alert(1)>', "<script>alert(1)</script>", "' onmouseover='alert(1)"):
        check(s in texts, f"{s!r} not shown as text")
    for name in os.listdir(gallery):
        check(re.fullmatch(r"[A-Za-z0-9_-][A-Za-z0-9._-]*", name) is not None, f"gallery file name {name!r}")


def check_hostile_outdir(work):
    """No export is written outside DIR, nothing is followed through a link."""
    root = f"{work}/outdir_table"
    inp, out, outside = f"{root}/in", f"{root}/out", f"{root}/outside"
    for d in (inp, out, outside, f"{inp}/deep"):
        os.makedirs(d)
    app = open(f"{FIXTURES}/run_coder.APP", "rb").read()
    names = ["kestrel.APP", "..APP", "...APP", ".hidden.APP", "-rf.APP", "a\nb.APP", "\xff\xfe.APP".encode("latin-1"),
             "x\x1b]0;t\x07.APP", "<b>.APP", "KESTREL.app", ".APP", "no_extension"]
    files = []
    for n in names:
        path = os.path.join(inp.encode(), n if isinstance(n, bytes) else n.encode())
        open(path, "wb").write(app)
        files.append(path)
    files.append(f"{inp}/deep/../kestrel.APP".encode())  # the same base name again
    # A folder with links planted where the files go is refused whole.
    open(f"{outside}/target", "w").write("sentinel")
    os.symlink(f"{outside}/target", f"{out}/kestrel.ans")
    os.symlink(f"{outside}/new", f"{out}/kestrel.bin")
    before = {p: os.lstat(p).st_mtime_ns for p in walk(root)}
    r = run([TALREAD.encode(), b"--export", b"ans,bin,png", b"--outdir", out.encode()] + files)
    check(r.returncode == 1 and re.fullmatch(rf"talread: {out}: holds kestrel\.(ans|bin), which talread did not "
                                             r"write; give a new or empty folder\n", r.stderr.decode()),
          f"a folder of planted links: {r.returncode} {r.stderr!r}")
    check(before == {p: os.lstat(p).st_mtime_ns for p in walk(root)}, "a refused export changed a file")
    for n in os.listdir(out):
        os.unlink(f"{out}/{n}")
    r = run([TALREAD.encode(), b"--export", b"ans,bin,png", b"--outdir", out.encode()] + files)
    check(r.returncode == 0, f"hostile export: {r.returncode} {r.stderr!r}")
    check(open(f"{outside}/target").read() == "sentinel" and sorted(os.listdir(outside)) == ["target"],
          "export wrote outside DIR")
    made = os.listdir(out)
    for name in made:
        check(re.fullmatch(r"[A-Za-z0-9_-][A-Za-z0-9._-]*\.(ans|bin|png)", name) is not None, f"export name {name!r}")
    check(len(made) == 3 * len(files), f"{len(made)} files for {len(files)} applications: {sorted(made)}")
    # Into its own earlier export it writes again.
    r = run([TALREAD.encode(), b"--export", b"ans", b"--outdir", out.encode(), files[0]])
    check(r.returncode == 0, f"a second export: {r.returncode} {r.stderr!r}")
    # A directory in the way inside a gallery: the run says so and leaves no temporary file.
    gallery = f"{root}/gallery"
    run([TALREAD, "--html", gallery, f"{FIXTURES}/run_coder.APP"])
    os.makedirs(f"{gallery}/blocked.ans")
    open(f"{inp}/blocked.APP", "wb").write(app)
    r = run([TALREAD, "--export", "ans", "--outdir", gallery, f"{inp}/blocked.APP"])
    check(r.returncode == 1 and r.stderr.decode() == f"talread: {gallery}/blocked.ans: Is a directory\n",
          f"blocked export: {r.returncode} {r.stderr!r}")
    check(not [n for n in os.listdir(gallery) if n.startswith(".")], "temporary files left in DIR")
    # Usage errors.
    for args, msg in ((["--export", "gif", "--outdir", out], "unknown format 'gif'"),
                      (["--export", "ans"], "--export needs --outdir DIR"),
                      (["--outdir", out], "--outdir goes with --export"),
                      (["--json", "--html", out], "exclude each other"),
                      (["--csv", "--public"], "--public goes with")):
        r = run([TALREAD] + args + [f"{inp}/blocked.APP"])
        check(r.returncode == 2 and msg in r.stderr.decode(), f"{args}: {r.returncode} {r.stderr!r}")


def check_list(names, mtimes):
    """--list: a header line, then a line per file, newest first, its fields
    those of --json, Tab-separated; --no-header leaves the header out."""
    import json
    files = [f"{FIXTURES}/{n}" for n in names] + [f"{FIXTURES}/missing.APP"]
    r = run([TALREAD, "--list"] + files)
    check(r.returncode == 1 and r.stderr.decode().startswith(f"talread: {FIXTURES}/missing.APP: "),
          f"--list with a missing file: {r.returncode} {r.stderr!r}")
    lines = r.stdout.decode("utf-8").split("\n")
    check(lines[-1] == "" and len(lines) == len(names) + 2, f"--list: {len(lines) - 1} lines")
    check(lines[0] == "file\ttime\thandle\trole\treal_name\tstatus\tvotes", f"--list header {lines[0]!r}")
    doc = {d["file"]: d for d in json.loads(run([TALREAD, "--json"] + files[:-1]).stdout)}
    newest_first = sorted(names, key=lambda n: -mtimes[n])
    for line, n in zip(lines[1:], newest_first):
        d = doc[f"{FIXTURES}/{n}"]
        g = d["answers"]["general"]
        want = [d["file"], time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(mtimes[n])),
                g["handle"] or "(handle scrolled off)", d["role"] or "incomplete", g["real_name"] or "",
                "undecided", "0 yes 0 no"]
        check(line.split("\t") == want, f"--list line {line!r}, not {want}")
    bare = run([TALREAD, "--list", "--no-header"] + files[:-1])
    check(bare.returncode == 0 and bare.stdout.decode("utf-8").split("\n") == lines[1:],
          f"--list --no-header: {bare.returncode} {bare.stdout[:200]!r}")


def check_output_folders(work):
    """Folders that --html and --outdir refuse, each with one line, status 1 and nothing written."""
    root = f"{work}/folders"
    os.makedirs(root)
    app = f"{FIXTURES}/run_coder.APP"
    os.makedirs(f"{root}/victim")
    open(f"{root}/victim/index.html", "w").write("the victim's page")
    os.symlink(f"{root}/victim", f"{root}/link")
    for name, mode in (("group_writable", 0o770), ("others_writable", 0o703), ("foreign", 0o700)):
        os.makedirs(f"{root}/{name}")
        os.chmod(f"{root}/{name}", mode)
    foreign = os.geteuid() == 0
    if foreign:
        os.chown(f"{root}/foreign", 65534, 65534)
    os.makedirs(f"{root}/site")
    open(f"{root}/site/index.html", "w").write("somebody's site")
    cases = [
        # folder            what is refused
        ("link",            "is a symbolic link and is left alone; give the folder itself"),
        ("group_writable",  "is writable by its group or others (mode 0770) and is left alone"),
        ("others_writable", "is writable by its group or others (mode 0703) and is left alone"),
        ("site",            None),
    ] + ([("foreign", "belongs to another user (uid 65534) and is left alone")] if foreign else [])
    before = {p: os.lstat(p).st_mtime_ns for p in walk(root)}
    for folder, why in cases:
        path = f"{root}/{folder}"
        for args, stranger in ((["--html", path], ", and no earlier gallery"), (["--export", "ans", "--outdir", path], "")):
            r = run([TALREAD] + args + [app])
            want = why or f"holds index.html, which talread did not write{stranger}; give a new or empty folder"
            check(r.returncode == 1 and r.stderr.decode() == f"talread: {path}: {want}\n",
                  f"{args[0]} into {folder}: {r.returncode} {r.stderr!r}")
    after = {p: os.lstat(p).st_mtime_ns for p in walk(root)}
    check(before == after, f"a refused folder was written into: {set(after.items()) ^ set(before.items())}")
    check(open(f"{root}/victim/index.html").read() == "the victim's page", "the link's target was written")
    # --public: the umask decides; a new folder and the pack as well.
    def umask_022():
        os.umask(0o022)
    for args, made in ((["--html", f"{root}/public"], f"{root}/public/index.html"),
                       (["--pack", f"{root}/PUBLIC.ZIP"], f"{root}/PUBLIC.ZIP")):
        r = subprocess.run([TALREAD] + args + ["--public", app], capture_output=True, timeout=60, preexec_fn=umask_022)
        check(r.returncode == 0 and os.stat(made).st_mode & 0o777 == 0o644, f"{args[0]} --public: {r.stderr!r}")
    check(os.stat(f"{root}/public").st_mode & 0o777 == 0o755, "--public folder mode")
    r = subprocess.run([TALREAD, "--pack", f"{root}/PRIVATE.ZIP", app], capture_output=True, timeout=60,
                       preexec_fn=umask_022)
    check(os.stat(f"{root}/PRIVATE.ZIP").st_mode & 0o777 == 0o600, "a pack is not private")


# --- the art pack ---------------------------------------------------------------

PACK_NAME = re.compile(r"[A-Z0-9_-]{1,8}\.(APP|ANS|BIN|PNG)|[A-Z0-9_-]{1,6}~[0-9]\.(APP|ANS|BIN|PNG)"
                       r"|[A-Z0-9_-]{1,5}~[0-9]{2}\.(APP|ANS|BIN|PNG)")
DEVICES = {"CON", "PRN", "AUX", "NUL", "CLOCK$"} | {f"{d}{n}" for d in ("COM", "LPT") for n in range(10)}


def pack_members(path):
    import zipfile
    with zipfile.ZipFile(path) as z:
        return z.infolist(), {i.filename: z.read(i) for i in z.infolist()}, z.comment


def check_diz(diz, count, what):
    check(all(b < 0x80 for b in diz), f"{what}: FILE_ID.DIZ is not ASCII")
    lines = diz.decode("ascii", "replace").split("\r\n")
    check(lines[-1] == "", f"{what}: FILE_ID.DIZ does not end in CRLF")
    lines = lines[:-1]
    check(len(lines) <= 10 and all(len(x) <= 45 for x in lines), f"{what}: FILE_ID.DIZ beyond 45 x 10: {lines}")
    check(all(32 <= ord(c) < 127 for x in lines for c in x), f"{what}: a control character in FILE_ID.DIZ")
    check(lines[:2] == [lines[0], f"{count} application" + ("" if count == 1 else "s")]
          and lines[0].startswith("TALVERIMOND applications"), f"{what}: DIZ head {lines[:2]}")
    if count <= 8:
        check(len(lines) == 2 + count, f"{what}: {count} applications, DIZ {lines}")
    else:
        check(len(lines) == 10 and lines[-1] == f"... and {count - 7} more", f"{what}: DIZ tail {lines[-1]!r}")
    return lines


def check_pack(work, names, mtimes):
    """The art pack read back by unzip, Python's zipfile and ansilove."""
    import hashlib
    files = [f"{FIXTURES}/{n}" for n in names]
    pack = f"{work}/TLV-2612.ZIP"
    r = run([TALREAD, "--pack", pack] + files)
    check(r.returncode == 0 and r.stdout == b"" and r.stderr == b"", f"--pack: {r.returncode} {r.stderr!r}")
    r = run(["unzip", "-t", pack])
    check(r.returncode == 0 and b"No errors detected" in r.stdout, f"unzip -t: {r.returncode} {r.stdout[-200:]!r}")
    infos, members, comment = pack_members(pack)
    bases = [n[:8].upper() for n in (x[:-4] for x in names)]
    # HOSTILE_0 .. HOSTILE_3 share their first eight characters.
    bases = ["HOSTILE_", "HOSTIL~2", "HOSTIL~3", "HOSTIL~4"] + bases[4:]
    want = ["FILE_ID.DIZ"] + [f"{b}.{e}" for b in bases for e in ("APP", "ANS", "BIN", "PNG")] + \
        ["ANSWERS.CSV", "APPLICATIONS.JSON"]
    check([i.filename for i in infos] == want, f"pack members: {[i.filename for i in infos]}")
    check(comment.startswith(b"TALVERIMOND applications") and b"10 applications" in comment, f"pack comment {comment!r}")
    export = f"{work}/export"
    newest = max(mtimes[n] for n in names)
    for n, b in zip(names, bases):
        check(members.get(f"{b}.APP") == open(f"{FIXTURES}/{n}", "rb").read(), f"{b}.APP is not a copy of {n}")
        for e in ("ans", "bin", "png"):
            check(members.get(f"{b}.{e.upper()}") == open(f"{export}/{n[:-4]}.{e}", "rb").read(),
                  f"{b}.{e.upper()} differs from --export's {n[:-4]}.{e}")
        for i in infos:
            if i.filename.startswith(b + "."):
                check(i.date_time == time.gmtime(mtimes[n])[:6], f"{i.filename}: time {i.date_time}")
    for i in infos:
        if i.filename in ("FILE_ID.DIZ", "ANSWERS.CSV", "APPLICATIONS.JSON"):
            check(i.date_time == time.gmtime(newest)[:6], f"{i.filename}: time {i.date_time}")
    # Without --with-reviews the pack's documents are --csv's and --json's
    # without the review's columns and members.
    csv_rows = run([TALREAD, "--csv"] + files).stdout.split(b"\r\n")
    check(all(r.endswith(b",status,votes_yes,votes_no") or r.endswith(b",undecided,0,0") for r in csv_rows[:-1]),
          "--csv rows do not end in the review's columns")
    check(members["ANSWERS.CSV"] == b"\r\n".join(r.rsplit(b",", 3)[0] for r in csv_rows[:-1]) + b"\r\n",
          "ANSWERS.CSV is not the --csv document without the review's columns")
    import json
    check(json.loads(members["APPLICATIONS.JSON"]) ==
          [{k: v for k, v in d.items() if k not in ("status", "votes", "notes")}
           for d in json.loads(run([TALREAD, "--json"] + files).stdout)],
          "APPLICATIONS.JSON is not the --json document without the review's members")
    check_diz(members["FILE_ID.DIZ"], len(names), "10 applications")
    # Every SAUCE as ansilove reads it, from the files unzip extracts.
    unpacked = f"{work}/unpacked"
    r = run(["unzip", "-q", "-d", unpacked, pack])
    check(r.returncode == 0, f"unzip: {r.stderr!r}")
    for name in want:
        if name.endswith((".ANS", ".BIN")):
            r = run([ANSILOVE, "-s", f"{unpacked}/{name}"])
            s = read_sauce(members[name])
            text = r.stdout.decode("cp437")
            check(r.returncode == 0 and f"Group: {SAUCE_GROUP}" in text and
                  re.search(rf"^Title: {re.escape(s['title'].decode('cp437').rstrip(' '))} *$", text, re.M),
                  f"ansilove -s {name}: {text!r}")
    # The same files give the same bytes, in any time zone and a later run.
    first = hashlib.sha256(open(pack, "rb").read()).hexdigest()
    r = run([TALREAD, "--pack", pack] + files, env=dict(os.environ, TZ="America/New_York"))
    check(hashlib.sha256(open(pack, "rb").read()).hexdigest() == first and r.returncode == 0,
          "a second run gives another pack")
    # Fewer applications: every one named in the DIZ.
    small = f"{work}/SMALL.ZIP"
    run([TALREAD, "--pack", small] + files[4:7])
    lines = check_diz(pack_members(small)[1]["FILE_ID.DIZ"], 3, "3 applications")
    check(lines[2:] == ["? ? ? musician  incomplete", "? ? ? artist  artist", "? ? ? coder  coder"],
          f"DIZ lines {lines[2:]}")
    check_pack_names(work)
    check_pack_failure(work, pack, files)


def check_pack_names(work):
    """Hostile file names give safe, unique 8.3 names."""
    src = f"{work}/pack_names"
    os.makedirs(src)
    app = open(f"{FIXTURES}/run_coder.APP", "rb").read()
    names = [b"kestrel.APP", b"KESTREL.app", b"kestrel2.APP", b"..APP", b".APP", b"-rf.APP", b"a b;c$(x).APP",
             b"\xff\xfe.APP", b"x\x1b]0;t\x07.APP", b"con.APP", b"COM1.APP", b"nul", b"lpt9.x.APP",
             b"verylongname.APP", b"verylongnamf.APP"] + [b"samename_%02d.APP" % i for i in range(11)]
    files = []
    for n in names:
        open(os.path.join(src.encode(), n), "wb").write(app)
        files.append(os.path.join(src.encode(), n))
    pack = f"{work}/NAMES.ZIP"
    r = run([TALREAD.encode(), b"--pack", pack.encode()] + files)
    check(r.returncode == 0, f"hostile --pack: {r.returncode} {r.stderr!r}")
    infos = pack_members(pack)[0]
    got = [i.filename for i in infos][1:-2]
    check(len(got) == 4 * len(names) and len(set(got)) == len(got), f"pack names not unique: {got}")
    for g in got:
        check(PACK_NAME.fullmatch(g) is not None and g.split(".")[0].split("~")[0] not in DEVICES,
              f"pack name {g!r}")
    check(got[0:4:3] == ["KESTREL.APP", "KESTREL.PNG"] and got[4] == "KESTRE~2.APP", f"kestrel names: {got[:8]}")
    same = ["SAMENAME"] + [f"SAMENA~{i}" for i in range(2, 10)] + ["SAMEN~10", "SAMEN~11"]
    check(got[-44::4] == [f"{b}.APP" for b in same], f"eleven of one name: {got[-44::4]}")
    check(got[12:16] == ["_.APP", "_.ANS", "_.BIN", "_.PNG"] and "CON_.APP" in got and "NUL_.APP" in got,
          f"names of '..APP', 'con', 'nul': {got}")


def check_pack_failure(work, pack, files):
    """A pack whose write fails leaves the old pack whole and no temporary file."""
    import resource
    old = open(pack, "rb").read()
    limit = len(old) // 2

    def small_files():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    r = subprocess.run([TALREAD, "--pack", pack] + files[::-1], capture_output=True, timeout=60,
                       preexec_fn=small_files)
    check(r.returncode == 1 and r.stderr.decode() == f"talread: {pack}: File too large\n",
          f"pack past the size limit: {r.returncode} {r.stderr!r}")
    check(open(pack, "rb").read() == old, "a failed pack did not leave the old one whole")
    left = [n for n in os.listdir(os.path.dirname(pack)) if n.startswith(".")]
    check(not left, f"a failed pack left {left}")
    r = run([TALREAD, "--pack", f"{work}/missing/X.ZIP"] + files)
    check(r.returncode == 1 and r.stderr.decode() == f"talread: {work}/missing: No such file or directory\n",
          f"pack into a missing folder: {r.returncode} {r.stderr!r}")


def walk(root):
    for d, dirs, files in os.walk(root):
        for n in dirs + files:
            yield os.path.join(d, n)


# --- the group's review -----------------------------------------------------------

# A note that would clear a terminal, close a page's script and split a line.
HOSTILE_NOTE = "\x1b[2J\x1b]0;owned\x07</script><b>x\nline two"
HOSTILE_SHOWN = "\\x1b[2J\\x1b]0;owned\\x07</script><b>x\\x0aline two"


def check_reviews(work):
    """The group's review through talread itself: three members vote (one
    changes their vote), a status changes, a hostile note; what --list,
    --plain, JSON, CSV, the gallery (parsed), its feed and the pack show of
    it; --status; the review file's mode; a torn line; refusals."""
    import csv
    import io
    import json
    inbox = f"{work}/review_inbox"
    os.makedirs(inbox)
    names = ["run_coder.APP", "run_artist.APP", "incomplete.APP"]
    for n in names:
        shutil.copy2(f"{FIXTURES}/{n}", f"{inbox}/{n}")
    coder, artist, incomplete = (f"{inbox}/{n}" for n in names)
    umask_022 = lambda: os.umask(0o022)
    steps = (["--vote", "yes", "--by", "nyx", coder, artist],
             ["--vote", "no", "--by", "vael", "--note", HOSTILE_NOTE, coder],
             ["--vote", "yes", "--by", "orb", coder],
             ["--vote", "yes", "--by", "vael", coder],
             ["--review", "trial", "--by", "nyx", coder],
             ["--review", "accepted", "--by", "orb", coder],
             ["--review", "declined", "--by", "orb", "--note", "not this year", artist],
             ["--note", "asked for a second try", "--by", "nyx", "--public", incomplete])
    for args in steps:
        r = subprocess.run([TALREAD] + args, capture_output=True, timeout=60, preexec_fn=umask_022)
        check(r.returncode == 0 and r.stdout == b"" and r.stderr == b"", f"{args}: {r.returncode} {r.stderr!r}")
    modes = [os.stat(f + ".review").st_mode & 0o777 for f in (coder, artist, incomplete)]
    check(modes == [0o600, 0o600, 0o644], f"review file modes {[oct(m) for m in modes]}")
    lines = open(coder + ".review", "rb").read().split(b"\n")
    check(len(lines) == 8 and lines[-1] == b"" and all(0x20 <= b < 0x7F for l in lines for b in l),
          f"coder's review file: {lines!r}")
    status_times = [json.loads(l)["time"] for l in lines[:-1] if json.loads(l)["what"] == "status"]

    want = {coder: ("trial", "accepted", "3 yes 0 no"), artist: ("declined", "declined", "1 yes 0 no"),
            incomplete: ("undecided", "undecided", "0 yes 0 no")}
    r = run([TALREAD, "--list", coder, artist, incomplete])
    rows = [l.split("\t") for l in r.stdout.decode("utf-8").splitlines()[1:]]
    check(r.returncode == 0 and {row[0]: (row[5], row[6]) for row in rows} ==
          {f: (w[1], w[2]) for f, w in want.items()}, f"--list with reviews: {rows}")
    for status in STATUSES:
        r = run([TALREAD, "--list", "--no-header", "--status", status, coder, artist, incomplete])
        got = [l.split("\t")[0] for l in r.stdout.decode("utf-8").splitlines()]
        check(r.returncode == 0 and got == [f for f, w in want.items() if w[1] == status],
              f"--list --status {status}: {got}")

    r = run([TALREAD, "--plain", coder])
    text = r.stdout.decode("utf-8")
    check("\x1b" not in text and "\x07" not in text, "--plain: a control code of the note reached the output")
    check(text.splitlines()[-8:-6] == ["review: accepted, 3 yes 0 no",
                                       f"  {json.loads(lines[0])['time']} nyx: vote yes"],
          f"--plain: the review's lines {text.splitlines()[-8:]}")
    check(f"vael: note {HOSTILE_SHOWN}" in text, "--plain: the note as shown")

    doc = json.loads(run([TALREAD, "--json", coder, artist, incomplete]).stdout)
    check([(d["status"], d["votes"]) for d in doc] ==
          [("accepted", {"nyx": "yes", "orb": "yes", "vael": "yes"}), ("declined", {"nyx": "yes"}),
           ("undecided", {})], f"--json status and votes {[(d['status'], d['votes']) for d in doc]}")
    check([[(n["member"], n["text"]) for n in d["notes"]] for d in doc] ==
          [[("vael", HOSTILE_SHOWN)], [("orb", "not this year")], [("nyx", "asked for a second try")]],
          f"--json notes {[d['notes'] for d in doc]}")
    lines_doc = [json.loads(l) for l in run([TALREAD, "--json-lines", coder, artist, incomplete]).stdout.splitlines()]
    check(lines_doc == doc, "--json-lines is not --json's objects")
    table = list(csv.DictReader(io.StringIO(run([TALREAD, "--csv", coder, artist, incomplete]).stdout.decode(), newline="")))
    check([(t["status"], t["votes_yes"], t["votes_no"]) for t in table] ==
          [("accepted", "3", "0"), ("declined", "1", "0"), ("undecided", "0", "0")],
          f"--csv review columns {[(t['status'], t['votes_yes'], t['votes_no']) for t in table]}")

    gallery = f"{work}/review_gallery"
    r = run([TALREAD, "--html", gallery, coder, artist, incomplete])
    check(r.returncode == 0 and r.stderr == b"", f"--html with reviews: {r.stderr!r}")
    rows = {link: cells for link, cells in table_rows(gallery, "index.html")}
    check({link: tuple(cells[2:4]) for link, cells in rows.items()} ==
          {f"index.html#app-{os.path.basename(f)[:-4]}": (w[1], w[2]) for f, w in want.items()},
          f"gallery table's status and votes {rows}")
    for status in STATUSES:
        got = [link for link, _ in table_rows(gallery, f"{status}.html")]
        check(got == [f"index.html#app-{os.path.basename(f)[:-4]}" for f, w in want.items() if w[1] == status],
              f"{status}.html rows {got}")
    page = open(f"{gallery}/index.html", encoding="utf-8").read()
    check("<script" not in page and "<b>" not in page and "&lt;/script&gt;&lt;b&gt;x" in page,
          "the note's markup reached the page")
    import xml.etree.ElementTree as ET
    feed = ET.parse(f"{gallery}/feed.xml").getroot()
    changes = [(e.findtext(f"{ATOM}title"), e.findtext(f"{ATOM}updated"), e.find(f"{ATOM}link").get("href"))
               for e in feed.findall(f"{ATOM}entry") if ": " in e.findtext(f"{ATOM}title")]
    artist_set = json.loads(open(artist + ".review").read().splitlines()[1])["time"]
    check(sorted(changes) == sorted([("§ ♥ ☺ coder: trial", status_times[0], "index.html#app-run_coder"),
                                     ("§ ♥ ☺ coder: accepted", status_times[1], "index.html#app-run_coder"),
                                     ("§ ♥ ☺ artist: declined", artist_set, "index.html#app-run_artist")]),
          f"feed's status changes {changes}")
    check(len(feed.findall(f"{ATOM}entry")) == 6, "feed: three applications and three changes")

    # The pack leaves the reviews out unless asked.
    for extra, with_reviews in (([], False), (["--with-reviews"], True)):
        pack = f"{work}/REVIEW{len(extra)}.ZIP"
        r = run([TALREAD, "--pack", pack] + extra + [coder, artist, incomplete])
        check(r.returncode == 0, f"--pack {extra}: {r.stderr!r}")
        _, members, _ = pack_members(pack)
        header = members["ANSWERS.CSV"].split(b"\r\n")[0]
        objects = json.loads(members["APPLICATIONS.JSON"])
        check(header.endswith(b",scrolled,status,votes_yes,votes_no") == with_reviews and
              all(("status" in o and "votes" in o and "notes" in o) == with_reviews for o in objects),
              f"--pack {extra}: reviews {'left out' if with_reviews else 'in'}")
        check(b"vael" not in b"".join(members.values()) or with_reviews, f"--pack {extra}: a member's name in the pack")
    check(members["ANSWERS.CSV"] == run([TALREAD, "--csv", coder, artist, incomplete]).stdout,
          "--pack --with-reviews: ANSWERS.CSV is not the --csv document")

    # A torn last line: a warning, the rest read; the next vote kept apart from it.
    with open(artist + ".review", "ab") as f:
        f.write(b'{"time":"2027-01-0')
    r = run([TALREAD, "--list", "--no-header", artist])
    check(r.returncode == 0 and r.stderr.decode() == f"talread: {artist}.review: line 4 is torn (no line end), skipped\n"
          and r.stdout.decode().split("\t")[5:] == ["declined", "1 yes 0 no\n"], f"torn line: {r.stderr!r} {r.stdout!r}")
    r = run([TALREAD, "--vote", "no", "--by", "orb", artist])
    r = run([TALREAD, "--list", "--no-header", artist])
    check(r.stderr.decode() == f"talread: {artist}.review: line 4 is not a review entry, skipped\n" and
          r.stdout.decode().split("\t")[6] == "1 yes 1 no\n", f"the vote after a torn line: {r.stderr!r} {r.stdout!r}")

    # Refusals: nothing is written.
    stranger = f"{inbox}/notes.txt"
    open(stranger, "w").write("not an application\n")
    for args, status, msg in ((["--vote", "maybe", coder], 2, "--vote takes yes or no, not 'maybe'"),
                              (["--by", "ny\x1bx", "--vote", "yes", coder], 2, "--by: a member's name cannot hold"),
                              (["--review", "hired", coder], 2, "--review takes undecided, trial, accepted or declined"),
                              (["--review", "trial", "--json", coder], 2, "write a review and show nothing"),
                              (["--by", "nyx", "--list", coder], 2, "--by goes with --review, --vote or --note"),
                              (["--with-reviews", "--list", coder], 2, "--with-reviews goes with --pack"),
                              (["--no-header", "--json", coder], 2, "--no-header goes with --list"),
                              (["--vote", "yes", stranger], 1, f"talread: {stranger}: not an application")):
        before = open(coder + ".review", "rb").read()
        r = run([TALREAD] + args)
        check(r.returncode == status and msg in r.stderr.decode(), f"{args}: {r.returncode} {r.stderr!r}")
        check(open(coder + ".review", "rb").read() == before, f"{args}: the review was written")
    check(not os.path.exists(stranger + ".review"), "a review written beside a file that is not an application")


def main():
    for tool in (ANSILOVE, CHROMIUM):
        if not os.access(tool, os.X_OK):
            print(f"FAIL: {tool} is not installed (make deps installs ansilove and chromium)")
            return 1
    work = tempfile.mkdtemp(prefix="art_check.")
    browser = Chromium(work)
    try:
        names, mtimes = check_exports(work)
        check_synthetic(work)
        check_list(names, mtimes)
        check_pack(work, names, mtimes)
        check_gallery(work, names, mtimes, browser)
        check_hostile_gallery(work, browser)
        check_hostile_outdir(work)
        check_output_folders(work)
        check_reviews(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in FAILURES:
        print("FAIL:", f)
    print(f"{len(FAILURES)} failures")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
