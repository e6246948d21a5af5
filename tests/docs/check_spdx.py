# SPDX-License-Identifier: MIT
"""Every file of the project's own under src/, web/, deploy/ and bench/ names
its licence in an SPDX line near its top, so that a file copied out of the
tree keeps its terms.

    check_spdx.py REPO          list the files that lack the line; status 1 if any
    check_spdx.py --add REPO    write the line into those files

The line stands first, or second after a "#!" line, in the comment syntax of
the file's kind (the table below).  Files that cannot hold a comment (JSON,
lock files) and what npm installs are not the project's own text to mark:
the package's copyright file covers them.
"""
import os
import subprocess
import sys

TAG = "SPDX-License-Identifier: MIT"

# How a line comment is written, by the file's name or its ending.
# name or ending      line
COMMENTS = [
    ("CMakeLists.txt", "# {}"),
    (".cpp",           "// {}"),
    (".h",             "// {}"),
    (".js",            "// {}"),
    (".mjs",           "// {}"),
    (".css",           "/* {} */"),
    (".html",          "<!-- {} -->"),
    (".md",            "<!-- {} -->"),
    (".1.in",          '.\\" {}'),
    (".py",            "# {}"),
    (".sh",            "# {}"),
    (".scr",           "# {}"),
    (".conf",          "# {}"),
    (".service",       "# {}"),
    (".socket",        "# {}"),
    (".timer",         "# {}"),
    (".cmake",         "# {}"),
    (".dict",          "# {}"),
]

# Files that hold no comment, or that are not the project's own text.
SKIPPED_ENDINGS = (".json", ".lock", ".png", ".ttf", ".woff", ".woff2", ".APP", ".ico")
SKIPPED_PARTS = ("node_modules",)

FOLDERS = ("src", "web", "deploy", "bench")

# How near the top the line must stand.
HEAD_LINES = 3


def comment_for(path):
    name = os.path.basename(path)
    for key, line in COMMENTS:
        if name == key or name.endswith(key):
            return line.format(TAG)
    return None


def is_script(text):
    return text.startswith("#!")


def tracked_files(repo):
    out = subprocess.run(
        ["git", "-C", repo, "ls-files", "--cached", "--others", "--exclude-standard", "--", *FOLDERS],
        check=True, capture_output=True, text=True).stdout
    return [p for p in out.splitlines() if p]


def owned(path):
    if any(part in path.split("/") for part in SKIPPED_PARTS):
        return False
    return not path.endswith(SKIPPED_ENDINGS)


def marked(text):
    return any(TAG in line for line in text.splitlines()[:HEAD_LINES])


def add_line(path, text):
    line = comment_for(path)
    if line is None:
        line = "# " + TAG if is_script(text) else None
    if line is None:
        return False
    if is_script(text):
        first, _, rest = text.partition("\n")
        text = first + "\n" + line + "\n" + rest
    else:
        text = line + "\n" + text
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return True


def main(argv):
    add = "--add" in argv
    args = [a for a in argv if a != "--add"]
    if len(args) != 1:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    repo = args[0]
    missing = []
    for rel in tracked_files(repo):
        if not owned(rel):
            continue
        path = os.path.join(repo, rel)
        if not os.path.isfile(path) or os.path.islink(path):
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        if marked(text):
            continue
        if add and add_line(path, text):
            continue
        missing.append(rel)
    for rel in missing:
        print(f"{rel}: no '{TAG}' line in its first {HEAD_LINES} lines")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
