# SPDX-License-Identifier: MIT
"""Hostile HTTP against talweb, on raw sockets: paths that climb out,
encoded or doubled, NUL bytes, over-long paths and headers, a symbolic
link planted in the page's folder, and a request sent a byte a second.
Each gets 404 or 400 (or the connection closed) in bounded time, and
nothing but the page's own files is ever served."""

import gzip
import os
import shutil
import socket
import tempfile
import time
import unittest

import talweb_support as support

SECRET = b"TALWEB-SECRET-NOT-TO-BE-SERVED"


def exchange(port, request, timeout=15):
    """Sends request, reads until the server closes or a whole answer with
    its Content-Length (or a 304's head) has come; (status or None, head,
    body, seconds)."""
    started = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        try:
            s.sendall(request)
        except OSError:
            pass
        data = b""
        deadline = started + timeout
        while time.monotonic() < deadline:
            try:
                chunk = s.recv(65536)
            except (socket.timeout, OSError):
                break
            if not chunk:
                break
            data += chunk
            head, _, body = data.partition(b"\r\n\r\n")
            length = [int(line.split(b":")[1]) for line in head.lower().split(b"\r\n")
                      if line.startswith(b"content-length:")]
            if (length and len(body) >= length[0]) or (b"\r\n\r\n" in data and head.startswith(b"HTTP/1.1 304")):
                break
    head, _, body = data.partition(b"\r\n\r\n")
    status = int(head.split(b" ")[1]) if head.startswith(b"HTTP/") else None
    return status, head, body, time.monotonic() - started


class Hostile(unittest.TestCase):

    def setUp(self):
        # The page's folder copied, with a secret beside it and links planted
        # in it, pointing at the secret.
        self.tmp = tempfile.mkdtemp(prefix="talweb-hostile-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.page = os.path.join(self.tmp, "web")
        shutil.copytree(os.path.join(os.path.dirname(support.PATHS["talweb"]), "web"), self.page)
        self.secret = os.path.join(self.tmp, "secret.txt")
        with open(self.secret, "wb") as f:
            f.write(SECRET)
        for name in ("secret.txt", "link.js", "up"):
            os.symlink(self.secret if name != "up" else self.tmp, os.path.join(self.page, name))
        self.files = {}
        for name in os.listdir(self.page):
            path = os.path.join(self.page, name)
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    self.files[name] = f.read()
        self.web = support.Talweb(web_dir=self.page)
        self.addCleanup(self.web.cleanup)

    def test_paths_outside_the_list(self):
        paths = [
            b"/../secret.txt", b"/%2e%2e/secret.txt", b"/%2E%2E%2Fsecret.txt", b"/..%2fsecret.txt",
            b"//secret.txt", b"/secret.txt", b"/link.js", b"/up/secret.txt", b"/./secret.txt",
            b"/index.html%00.txt", b"/%00", b"/index.html/", b"/web/index.html", b"/" + b"a" * 10000,
            b"/" + b"../" * 200 + b"etc/passwd", b"/xterm.js?../../secret.txt", b"/%252e%252e/secret.txt",
        ]
        for path in paths:
            with self.subTest(path=path[:60]):
                status, head, body, took = exchange(self.web.port, b"GET " + path + b" HTTP/1.1\r\nHost: x\r\n\r\n")
                self.assertNotIn(SECRET, body)
                self.assertLess(took, 11)
                # Refused, or (where the library folded the path to one of
                # the list's, as "/./index.html") that file exactly.
                if status == 200:
                    self.assertIn(body, self.files.values(), head)
                else:
                    self.assertIn(status, (None, 400, 403, 404, 414, 431), head)
        self.assertIsNone(self.web.proc.poll(), "talweb died")

    def test_nul_bytes_and_over_long_headers(self):
        requests = (
            # request                                                              may be served
            # (libwebsockets drops a NUL from the path: "/" is then asked)
            (b"GET /\x00 HTTP/1.1\r\nHost: x\r\n\r\n",                             True),
            (b"GET /index.html\x00/../secret.txt HTTP/1.1\r\nHost: x\r\n\r\n",       False),
            (b"GET /index.html HTTP/1.1\r\nHost: x\x00y\r\n\r\n",                   True),
            (b"GET / HTTP/1.1\r\nHost: x\r\nX-Long: " + b"a" * 20000 + b"\r\n\r\n", False),
            (b"GET / HTTP/1.1\r\nHost: x\r\n" + b"".join(b"X-%d: 1\r\n" % i for i in range(2000)) + b"\r\n",
             False),
            (b"GET /" + b"a" * 100000 + b" HTTP/1.1\r\nHost: x\r\n\r\n",            False),
        )
        for request, may_serve in requests:
            with self.subTest(request=request[:40]):
                status, head, body, took = exchange(self.web.port, request)
                self.assertNotIn(SECRET, body)
                self.assertLess(took, 11)
                if status == 200:
                    self.assertTrue(may_serve, head)
                    self.assertIn(body, self.files.values())
        # Still serving.
        status, _, body, _ = exchange(self.web.port, b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
        self.assertEqual((status, body), (200, self.files["index.html"]))

    def test_a_slow_request_is_dropped_in_bounded_time(self):
        request = b"GET / HTTP/1.1\r\nHost: x\r\nX-Slow: " + b"a" * 40
        started = time.monotonic()
        closed_after = None
        with socket.create_connection(("127.0.0.1", self.web.port), timeout=5) as s:
            for byte in request:
                try:
                    s.sendall(bytes([byte]))
                except OSError:
                    closed_after = time.monotonic() - started
                    break
                s.settimeout(1.0)
                try:
                    if s.recv(4096) == b"":
                        closed_after = time.monotonic() - started
                        break
                except socket.timeout:
                    pass  # the byte-a-second pace itself
                except OSError:
                    closed_after = time.monotonic() - started
                    break
        print(f"the slow request was dropped after {closed_after} s")
        self.assertIsNotNone(closed_after, "the slow request was never dropped")
        self.assertLess(closed_after, 15)

    def test_a_get_with_a_body_is_refused_and_its_body_never_read(self):
        smuggled = b"GET /secret.txt HTTP/1.1\r\nHost: x\r\n\r\n"
        for framing in (b"Transfer-Encoding: chunked\r\n\r\n" + b"%x\r\n" % len(smuggled) + smuggled + b"\r\n0\r\n\r\n",
                        b"Content-Length: %d\r\n\r\n" % len(smuggled) + smuggled):
            with self.subTest(framing=framing[:20]):
                status, head, body, took = exchange(self.web.port, b"GET / HTTP/1.1\r\nHost: x\r\n" + framing)
                self.assertEqual(status, 400, head)
                self.assertIn(b"connection: close", head.lower())
                self.assertEqual(body, b"a request with a body\n")
                self.assertLess(took, 5)

    def test_page_files_revalidate_and_come_compressed(self):
        for name in ("talweb.js", "xterm.js", "terminus.ttf"):
            with self.subTest(name):
                path = b"/" + name.encode()
                status, head, body, _ = exchange(self.web.port, b"GET " + path + b" HTTP/1.1\r\nHost: x\r\n\r\n")
                self.assertEqual((status, body), (200, self.files[name]))
                fields = dict(line.split(b": ", 1) for line in head.lower().split(b"\r\n")[1:])
                tag = fields[b"etag"]
                self.assertRegex(tag, rb'^"[0-9a-f]{16}"$')
                self.assertEqual(fields[b"cache-control"], b"no-cache")
                # Asked again with the tag: 304, no body; a stale tag: the file.
                status, head, body, _ = exchange(
                    self.web.port, b"GET " + path + b" HTTP/1.1\r\nHost: x\r\nIf-None-Match: " + tag + b"\r\n\r\n")
                self.assertEqual((status, body), (304, b""))
                self.assertIn(b"etag: " + tag, head.lower())
                status, _, body, _ = exchange(
                    self.web.port, b"GET " + path + b" HTTP/1.1\r\nHost: x\r\nIf-None-Match: \"0\"\r\n\r\n")
                self.assertEqual((status, body), (200, self.files[name]))
                # Gzipped for who takes it (the text files; the font too where it saves).
                status, head, body, _ = exchange(
                    self.web.port, b"GET " + path + b" HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip, br\r\n\r\n")
                self.assertEqual(status, 200)
                if b"content-encoding: gzip" in head.lower():
                    self.assertEqual(gzip.decompress(body), self.files[name])
                    self.assertLess(len(body), len(self.files[name]))
                    self.assertIn(b"vary: accept-encoding", head.lower())
                else:
                    self.assertEqual(body, self.files[name])
                    self.assertEqual(name, "terminus.ttf", "a text file not compressed")

    def test_refusals_are_plain_text_of_our_own(self):
        status, head, body, _ = exchange(self.web.port, b"GET /missing HTTP/1.1\r\nHost: x\r\n\r\n")
        self.assertEqual((status, body), (404, b"not found\n"))
        self.assertIn(b"content-type: text/plain; charset=utf-8", head.lower())
        status, _, body, _ = exchange(self.web.port, b"DELETE / HTTP/1.1\r\nHost: x\r\n\r\n")
        self.assertEqual((status, body), (405, b"not allowed\n"))

    def test_a_listed_file_that_is_a_link_stops_the_start(self):
        os.unlink(os.path.join(self.page, "talweb.css"))
        os.symlink(self.secret, os.path.join(self.page, "talweb.css"))
        with self.assertRaises(AssertionError) as failed:
            support.Talweb(web_dir=self.page)
        self.assertIn("talweb.css", str(failed.exception))


if __name__ == "__main__":
    support.main()
