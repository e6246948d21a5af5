# SPDX-License-Identifier: MIT
"""The recipes of deploy/web on loopback: the systemd unit's command line
run as written; Debian's nginx with the TLS recipe and a
certificate the test makes, the page driven through it in headless
chromium (wss through the proxy, the caller's address passed on); and
talweb's own TLS."""

import os
import re
import shlex
import shutil
import ssl
import subprocess
import tempfile
import unittest
import urllib.request

import talweb_support as support
import wsclient

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RECIPE = os.path.join(ROOT, "deploy", "web")
NGINX = "/usr/sbin/nginx"


def unit_exec_start():
    with open(os.path.join(RECIPE, "talweb.service"), encoding="utf-8") as f:
        line = next(line for line in f if line.startswith("ExecStart="))
    return shlex.split(line[len("ExecStart="):])


def make_certificate(folder):
    """A self-signed certificate for 127.0.0.1 and 127.0.0.2; (cert, key)."""
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=IP:127.0.0.1,IP:127.0.0.2,DNS:localhost",
                    "-keyout", key, "-out", cert], check=True, capture_output=True, timeout=60)
    return cert, key


def unit_args(origin):
    """The unit's talweb options but --listen and --save-dir (the test's
    own), with the test's origin."""
    args = unit_exec_start()[1:]
    out = []
    for name, value in zip(args[::2], args[1::2]):
        if name not in ("--listen", "--save-dir"):
            out += [name, origin if name == "--origin" else value]
    return out


class Deploy(unittest.TestCase):

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="talweb-deploy-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def test_the_unit_writes_only_its_inbox(self):
        # (systemd-analyze verify and security read every unit of deploy/:
        # tests/deploy/test_units.py.)
        with open(os.path.join(RECIPE, "talweb.service"), encoding="utf-8") as f:
            unit = f.read()
        exec_start = unit_exec_start()
        self.assertEqual(exec_start[0], "/usr/bin/talweb")
        self.assertEqual(exec_start[exec_start.index("--save-dir") + 1], "/var/lib/talweb/inbox")
        self.assertEqual(exec_start[exec_start.index("--listen") + 1], "127.0.0.1:8025")
        for setting in ("DynamicUser=yes", "StateDirectory=talweb talweb/inbox", "ProtectSystem=strict",
                        "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6", "IPAddressAllow=localhost",
                        "LimitNOFILE=4096"):
            self.assertIn(setting + "\n", unit)
        self.assertNotIn("ReadWritePaths=", unit, "the state directory is the only writable path")

    def test_the_page_through_nginx_with_tls(self):
        self.assertTrue(os.access(NGINX, os.X_OK), "nginx is not installed (make deps installs it)")
        cert, key = make_certificate(self.tmp)
        proxy_port = support.free_port()
        origin = f"https://127.0.0.2:{proxy_port}"
        web_port = support.free_port()
        inbox = os.path.join(self.tmp, "inbox")
        os.makedirs(inbox)
        web = support.Talweb(unit_args(origin), port=web_port, inbox=inbox)
        self.addCleanup(web.cleanup)
        self.start_nginx(proxy_port, web_port, cert, key)

        # The page's files come through with talweb's headers.
        context = ssl.create_default_context(cafile=cert)
        with urllib.request.urlopen(origin + "/", context=context, timeout=10) as r:
            self.assertEqual(r.status, 200)
            self.assertIn("frame-ancestors 'none'", r.headers["content-security-policy"])
            self.assertEqual(r.headers["strict-transport-security"], "max-age=31536000")
        # The form opens on wss through the proxy; Esc ends it.
        seen = support.run_page(origin + "/", [{"waitState": "open"}, {"waitText": "apply as musician"},
                                               {"press": "Escape"}, {"waitState": "closed"}],
                                chromium_args=["--ignore-certificate-errors"])
        self.assertIsNone(seen["error"], seen["console"][-5:])
        self.assertEqual(seen["closed"], {"code": 1000, "reason": "status 0"})
        support.wait_until(web.session_lines, "the session's log line")
        self.assertRegex(web.session_lines()[0], f" origin {re.escape(origin)} ok, talapply status 0, ")
        # nginx connects from 127.0.0.1; a caller from 127.0.0.3 is named as
        # such, and an X-Forwarded-For of the caller's own is not believed.
        c = wsclient.Client(proxy_port, origin=origin, tls=context, address="127.0.0.2", source="127.0.0.3",
                            headers=["X-Forwarded-For: 198.51.100.9"])
        self.addCleanup(c.shut)
        c.wait_bytes(b"apply as musician")
        c.close()
        c.wait_closed()
        support.wait_until(lambda: len(web.session_lines()) == 2, "the second log line")
        self.assertRegex(web.session_lines()[1], f" 127\\.0\\.0\\.3 origin {re.escape(origin)} ok, ")
        # No subprotocol through the proxy either: 50 asking for talweb's
        # inside one are refused and logged, and open nothing.
        for _ in range(50):
            with self.assertRaises(wsclient.Refused) as refused:
                wsclient.Client(proxy_port, origin=origin, tls=context, address="127.0.0.2",
                                headers=["Sec-WebSocket-Protocol: talweb-child"])
            self.assertEqual(refused.exception.status, 400)
        self.assertEqual(web.log().count("no such subprotocol, 400"), 50)
        self.assertEqual(web.children(), [])

    def start_nginx(self, port, web_port, cert, key):
        with open(os.path.join(RECIPE, "nginx-talweb.conf"), encoding="utf-8") as f:
            site = f.read()
        replaced = {
            "listen 443 ssl;": f"listen 127.0.0.2:{port} ssl;",
            "listen [::]:443 ssl;": "",
            "/etc/ssl/certs/apply.example.org.pem": cert,
            "/etc/ssl/private/apply.example.org.key": key,
            "http://127.0.0.1:8025": f"http://127.0.0.1:{web_port}",
        }
        for old, new in replaced.items():
            self.assertIn(old, site)
            site = site.replace(old, new)
        temp = os.path.join(self.tmp, "nginx")
        os.makedirs(temp)
        conf = os.path.join(temp, "nginx.conf")
        with open(conf, "w", encoding="utf-8") as f:
            f.write(f"""daemon off;
master_process off;
pid {temp}/nginx.pid;
error_log {temp}/error.log;
events {{ }}
http {{
    access_log off;
    client_body_temp_path {temp}/body;
    proxy_temp_path {temp}/proxy;
    fastcgi_temp_path {temp}/fastcgi;
    uwsgi_temp_path {temp}/uwsgi;
    scgi_temp_path {temp}/scgi;
{site}
}}
""")
        proc = subprocess.Popen([NGINX, "-p", temp, "-c", conf], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)

        def stop():
            proc.terminate()
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()

        self.addCleanup(stop)
        support.wait_until(lambda: proc.poll() is not None or support.listening("127.0.0.2", port),
                           "nginx to listen")
        self.assertIsNone(proc.poll(), proc.stderr.read() if proc.stderr else "")

    def test_talweb_serves_tls_itself(self):
        cert, key = make_certificate(self.tmp)
        web = support.Talweb(["--tls-cert", cert, "--tls-key", key])
        self.addCleanup(web.cleanup)
        context = ssl.create_default_context(cafile=cert)
        with urllib.request.urlopen(f"https://127.0.0.1:{web.port}/", context=context, timeout=10) as r:
            self.assertEqual(r.status, 200)
        # The default origin check takes the scheme the request came by.
        c = wsclient.Client(web.port, origin=f"https://127.0.0.1:{web.port}", tls=context)
        self.addCleanup(c.shut)
        c.wait_bytes(b"apply as musician")
        with self.assertRaises(wsclient.Refused) as refused:
            wsclient.Client(web.port, origin=f"http://127.0.0.1:{web.port}", tls=context)
        self.assertEqual(refused.exception.status, 403)


if __name__ == "__main__":
    support.main()
