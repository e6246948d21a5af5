# SPDX-License-Identifier: MIT
"""A dropped link comes back: a page reloaded mid-form in headless chromium
gets the same form back with what was typed, and one file at the end; a
token serves once, only from its session's origin, and takes a session
over from a link not yet seen to drop; a held form counts against the
caps, and the window's end hangs talapply up."""

import os
import re
import time
import unittest

import talweb_support as support
import talapply_e2e as e2e  # noqa: E402  (tests/e2e, put on the path by talweb_support)
import test_page as page
import wsclient
from test_server import talapply_pids, alive, wait_gone

TOKEN = re.compile(r"^token ([0-9a-f]{32})$")


class Resume(unittest.TestCase):

    def start(self, *args):
        web = support.Talweb(args)
        self.addCleanup(web.cleanup)
        return web

    def open_form(self, web, origin=None, resume=None, **kw):
        """A WebSocket on the main screen; with `resume`, one that asks for
        that token's session first."""
        c = wsclient.Client(web.port, origin=origin or web.origin, path="/apply?resume=1" if resume else "/apply", **kw)
        self.addCleanup(c.shut)
        if resume:
            c.send_frame(wsclient.OP_TEXT, b"resume " + resume.encode())
        c.wait_bytes(b"apply as musician")
        c.wait(lambda c: c.texts, "the token")
        return c

    def token_of(self, c):
        found = TOKEN.match(c.texts[-1])
        self.assertIsNotNone(found, c.texts)
        return found.group(1)

    def test_a_reload_mid_form_gets_the_same_form_back(self):
        web = self.start()
        index, downs, filename, (title_row, title_col, title), fields, gen, role = page.answers_of("musician")
        steps = [{"waitState": "open"}, {"waitBg": [e2e.MENU[0][0], e2e.MENU_COL, page.GREEN]}]
        for step in range(1, downs + 1):
            steps += [{"press": "ArrowDown"}, {"waitBg": [e2e.MENU[step % 4][0], e2e.MENU_COL, page.GREEN]}]
        steps.append({"press": "Enter"})
        typed = 3
        steps += page.form_steps(e2e.GEN_FIELDS[:typed], gen[:typed])
        steps += [{"eval": "token", "js": "sessionStorage.getItem('talweb.token')"}, {"reload": True},
                  {"waitState": "open"}]
        # The form back, redrawn whole: what was typed, the cursor on the next field.
        for (row, col, limit), answer in zip(e2e.GEN_FIELDS[:typed], gen[:typed]):
            steps.append({"waitSpan": [row, col, answer[:limit - 1]]})
        steps.append({"rows": "resumed"})
        steps += page.form_steps(e2e.GEN_FIELDS[typed:], gen[typed:])
        steps.append({"waitSpan": [title_row, title_col, title]})
        steps += page.form_steps(fields, role)
        steps += [{"waitState": "closed"}, {"eval": "tokenAfter", "js": "sessionStorage.getItem('talweb.token')"}]
        seen = support.run_page(web.url + "/", steps, timeout=30)
        self.assertIsNone(seen["error"], seen["console"][-5:])
        self.assertIn("Thank you", seen["status"])
        self.assertRegex(seen["evals"]["token"], r"^[0-9a-f]{32}$")
        self.assertIsNone(seen["evals"]["tokenAfter"], "a form that ended forgets its token")
        self.assertEqual(web.saved(), [filename])
        with open(os.path.join(web.inbox, filename), "rb") as f:
            record = f.read()
        self.assertEqual(len(record), 4000)
        for answer in gen[:typed]:
            self.assertIn(answer.encode("cp437", "replace")[:8], record[:2000])
        # One talapply for the one form, its token in no log.
        support.wait_until(lambda: web.session_lines(), "the session's log line")
        self.assertEqual(len(web.session_lines()), 1, web.log())
        self.assertIn("talapply status 0", web.session_lines()[0])
        self.assertNotIn(seen["evals"]["token"], web.log())

    def test_a_token_serves_once_and_only_from_its_origin(self):
        port = support.free_port()
        own, other = f"http://127.0.0.1:{port}", "http://apply.example.org"
        web = support.Talweb(["--origin", own, "--origin", other], port=port)
        self.addCleanup(web.cleanup)
        first = self.open_form(web)
        pid = support.wait_until(lambda: talapply_pids(web), "talapply")[0]
        token = self.token_of(first)
        first.close(1001)  # the page going away
        first.wait_closed()
        # Another origin with the token gets a form of its own.
        stolen = self.open_form(web, origin=other, resume=token)
        support.wait_until(lambda: len(talapply_pids(web)) == 2, "a second talapply")
        self.assertTrue(alive(pid))
        # The session's own origin gets it back, redrawn, with a new token.
        back = self.open_form(web, resume=token)
        self.assertEqual(len(talapply_pids(web)), 2)
        renewed = self.token_of(back)
        self.assertNotEqual(renewed, token)
        # The old token serves no more; the new one takes the session over
        # from a link not yet seen to drop (a phone that lost its network).
        again = self.open_form(web, resume=token)
        support.wait_until(lambda: len(talapply_pids(web)) == 3, "a third talapply")
        taker = self.open_form(web, resume=renewed)
        back.wait_closed(timeout=5)
        self.assertEqual(len(talapply_pids(web)), 3)
        # It is the same talapply: Esc there ends the first session.
        taker.send(b"\x1b")
        taker.wait_closed()
        self.assertEqual(taker.closed, (1000, "status 0"))
        wait_gone(pid, 5)
        for c in (stolen, again):
            self.assertIsNone(c.closed)
        for t in (token, renewed):
            self.assertNotIn(t, web.log())

    def test_line_by_line_a_resumed_page_hears_the_question_again(self):
        web = self.start()
        c = wsclient.Client(web.port, origin=web.origin, path="/apply?mode=line")
        self.addCleanup(c.shut)
        c.wait_bytes(b"or Q to leave: ")
        c.wait(lambda c: c.texts, "the token")
        c.send(b"1\r")
        c.wait_bytes(b"Handle")
        asked = bytes(c.data).rsplit(b"\n", 1)[1]
        c.close(1001)
        c.wait_closed()
        back = wsclient.Client(web.port, origin=web.origin, path="/apply?mode=line&resume=1")
        self.addCleanup(back.shut)
        back.send_frame(wsclient.OP_TEXT, b"resume " + self.token_of(c).encode())
        back.wait(lambda b: bytes(b.data).endswith(asked), "the question again")
        self.assertEqual(len(talapply_pids(web)), 1)
        self.assertLessEqual(len(back.data), 2048)

    def test_a_held_form_counts_and_the_window_ends_it(self):
        window = 2
        web = self.start("--resume-window", str(window), "--max-per-address", "1")
        c = self.open_form(web)
        pid = support.wait_until(lambda: talapply_pids(web), "talapply")[0]
        dropped = time.monotonic()
        c.close(1001)
        c.wait_closed()
        # Held: the address's place is still taken.
        with self.assertRaises(wsclient.Refused) as refused:
            wsclient.Client(web.port, origin=web.origin)
        self.assertEqual(refused.exception.status, 429)
        self.assertTrue(alive(pid))
        wait_gone(pid, window + 5)
        took = time.monotonic() - dropped
        print(f"a held talapply ended {took:.2f} s after its link dropped ({window} s window)")
        self.assertGreater(took, window - 0.5)
        self.assertLess(took, window + 1.5)
        ended = support.wait_until(lambda: [line for line in web.session_lines() if "talapply status" in line],
                                   "the session's log line")
        self.assertIn("talapply status 129", ended[0])
        self.open_form(web)  # the place is free again


if __name__ == "__main__":
    support.main()
