#!/usr/bin/env python3
"""The kit format's manual page: it renders without a warning, and the kit
of its EXAMPLES is the one the tests load as their second kit.

    check_kit_page.py PAGE KIT_JSON
"""
import json
import subprocess
import sys
import unittest

PAGE = KIT = None


def example_json(text):
    """The JSON object of the EXAMPLES section's .EX block, groff's escapes
    undone."""
    lines = text.splitlines()
    start = lines.index(".SH EXAMPLES")
    first = lines.index(".EX", start) + 1
    block = lines[first:lines.index(".EE", first)]
    body = "\n".join(block)
    for escape, char in (("\\(aq", "'"), ("\\-", "-"), ("\\e", "\\")):
        body = body.replace(escape, char)
    return json.loads(body)


class KitPage(unittest.TestCase):
    def test_renders_without_warnings(self):
        r = subprocess.run(["groff", "-ww", "-man", "-z", PAGE], capture_output=True, text=True, timeout=30)
        self.assertEqual((r.returncode, r.stderr), (0, ""))

    def test_example_is_the_second_kit(self):
        with open(PAGE, encoding="utf-8") as f:
            shown = example_json(f.read())
        with open(KIT, encoding="utf-8") as f:
            self.assertEqual(shown, json.load(f))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    PAGE, KIT = sys.argv[1:3]
    unittest.main(argv=sys.argv[:1], verbosity=2)
