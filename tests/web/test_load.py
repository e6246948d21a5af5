# SPDX-License-Identifier: MIT
"""Load: 200 WebSocket clients of the test's own at once on loopback, each
completing an application with the same handle through one talweb.  Every
one must end with talapply's status 0 and the closing line naming its
file; the inbox must hold 200 whole files of 200 different names, one per
client; nothing may be left running.  Bounded: one thread per client, each
wait limited, the whole run under two minutes."""

import os
import threading
import time
import unittest

import talweb_support as support
import wsclient

CLIENTS = 200


class Load(unittest.TestCase):

    def test_200_clients_each_complete_an_application(self):
        web = support.Talweb(["--max-sessions", str(CLIENTS), "--max-per-address", str(CLIENTS)])
        self.addCleanup(web.cleanup)
        results = [None] * CLIENTS
        deadline = time.monotonic() + 120

        def one(i):
            c = None
            try:
                c = wsclient.Client(web.port, origin=web.origin, timeout=30)
                c.wait_bytes(b"apply as musician", timeout=max(1, deadline - time.monotonic()))
                c.send(support.WHOLE_APPLICATION)
                c.wait_closed(timeout=max(1, deadline - time.monotonic()))
                results[i] = (c.closed, bytes(c.data))
            except (AssertionError, OSError, wsclient.Refused) as e:
                results[i] = ("failed", str(e))
            finally:
                if c is not None:
                    c.shut()

        threads = [threading.Thread(target=one, args=(i,), daemon=True) for i in range(CLIENTS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=max(0.1, deadline - time.monotonic()))
        self.assertFalse(any(t.is_alive() for t in threads), "clients still running at the time limit")

        failed = [r for r in results if r is None or r[0] != (1000, "status 0")]
        self.assertEqual(failed[:3], [], f"{len(failed)} of {CLIENTS} did not end with status 0")
        names = []
        for _, data in results:
            found = support.SAVED.search(data.decode("utf-8", "replace"))
            self.assertIsNotNone(found, "a closing screen without its saved line")
            names.append(found.group(1))
            # and below it, the caller told in plain words that the group has it
            self.assertTrue(data.endswith(f"The group has your application, saved as {found.group(1)}.\r\n".encode()),
                            data[-120:])
        self.assertEqual(len(set(names)), CLIENTS, "two clients were told the same file")
        saved = web.saved()
        self.assertEqual(sorted(saved), sorted(names))
        self.assertIn("load.APP", saved)
        for name in saved:
            self.assertEqual(os.path.getsize(os.path.join(web.inbox, name)), 4000, name)
        support.wait_until(lambda: len(web.session_lines()) == CLIENTS, "a log line per session")
        self.assertTrue(all("talapply status 0" in line for line in web.session_lines()))
        support.wait_until(lambda: web.children() == [], "every talapply to end")


if __name__ == "__main__":
    support.main()
