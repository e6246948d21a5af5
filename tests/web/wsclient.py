# SPDX-License-Identifier: MIT
"""A small WebSocket client of the tests' own (RFC 6455), over a plain
socket: the upgrade with any Origin, binary frames out (masked, as a
browser sends them), frames in, pings answered or not, and the close.
Every wait is bounded by a deadline."""

import base64
import os
import select
import socket
import struct
import time

OP_CONT, OP_TEXT, OP_BINARY, OP_CLOSE, OP_PING, OP_PONG = 0, 1, 2, 8, 9, 10


class Refused(Exception):
    """The server answered the upgrade with an HTTP status other than 101."""

    def __init__(self, status, head):
        super().__init__(f"upgrade refused: {status}")
        self.status = status
        self.head = head


def http_status(head):
    return int(head.split(b" ", 2)[1])


class Client:
    def __init__(self, port, origin=None, path="/apply", host=None, headers=(), answer_pings=True, timeout=10,
                 tls=None, address="127.0.0.1", source=None):
        self.sock = socket.create_connection((address, port), timeout=timeout,
                                             source_address=(source, 0) if source else None)
        if tls is not None:  # an ssl.SSLContext
            self.sock = tls.wrap_socket(self.sock, server_hostname="localhost")
        self.answer_pings = answer_pings
        self.data = bytearray()      # the binary payloads received
        self.texts = []              # the text messages received
        self.closed = None           # (code, reason) of the server's close frame
        self.eof = False
        self._buf = b""
        key = base64.b64encode(os.urandom(16)).decode()
        lines = [f"GET {path} HTTP/1.1", f"Host: {host or f'127.0.0.1:{port}'}", "Upgrade: websocket",
                 "Connection: Upgrade", f"Sec-WebSocket-Key: {key}", "Sec-WebSocket-Version: 13"]
        if origin is not None:
            lines.append(f"Origin: {origin}")
        lines += list(headers)
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        deadline = time.monotonic() + timeout
        while b"\r\n\r\n" not in self._buf:
            if not self._recv(deadline):
                self.shut()
                raise Refused(0, self._buf)
        head, self._buf = self._buf.split(b"\r\n\r\n", 1)
        self.head = head
        status = http_status(head)
        if status != 101:
            self.shut()
            raise Refused(status, head)

    def _recv(self, deadline):
        """Reads once, waiting until deadline; False at the end or timeout."""
        left = deadline - time.monotonic()
        if left <= 0:
            return False
        pending = getattr(self.sock, "pending", lambda: 0)()
        ready, _, _ = select.select([self.sock], [], [], 0 if pending else left)
        if not ready and not pending:
            return False
        try:
            chunk = self.sock.recv(65536)
        except OSError:
            chunk = b""
        if not chunk:
            self.eof = True
            return False
        self._buf += chunk
        return True

    def send_frame(self, opcode, payload, fin=True):
        self.sock.sendall(frame(opcode, payload, fin))

    def send(self, data):
        self.send_frame(OP_BINARY, data)

    def close(self, code=1000):
        try:
            self.send_frame(OP_CLOSE, struct.pack(">H", code))
        except OSError:
            pass

    def _frame(self):
        """One whole frame from the buffer, or None."""
        b = self._buf
        if len(b) < 2:
            return None
        opcode, n, at = b[0] & 0x0F, b[1] & 0x7F, 2
        if n == 126:
            if len(b) < 4:
                return None
            n, at = struct.unpack(">H", b[2:4])[0], 4
        elif n == 127:
            if len(b) < 10:
                return None
            n, at = struct.unpack(">Q", b[2:10])[0], 10
        if len(b) < at + n:
            return None
        self._buf = b[at + n:]
        return opcode, b[at:at + n]

    def pump(self, deadline):
        """Takes what has arrived, waiting at most until deadline for more;
        False once the link has ended."""
        got = self._recv(deadline) if not self.eof else False
        while True:
            frame = self._frame()
            if frame is None:
                break
            opcode, payload = frame
            if opcode == OP_TEXT:
                self.texts.append(payload.decode("utf-8", "replace"))
            elif opcode in (OP_BINARY, OP_CONT):
                self.data += payload
            elif opcode == OP_PING and self.answer_pings:
                self.send_frame(OP_PONG, payload)
            elif opcode == OP_CLOSE:
                code = struct.unpack(">H", payload[:2])[0] if len(payload) >= 2 else None
                self.closed = (code, payload[2:].decode("utf-8", "replace"))
                try:  # answered, as a browser does
                    self.send_frame(OP_CLOSE, payload[:2])
                except OSError:
                    pass
        return got or not self.eof

    def wait(self, predicate, what, timeout=20):
        deadline = time.monotonic() + timeout
        while not predicate(self):
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out waiting for {what}; last bytes {bytes(self.data[-200:])!r}")
            if not self.pump(min(deadline, time.monotonic() + 0.05)) and self.eof and not predicate(self):
                raise AssertionError(f"the link ended before {what}; closed {self.closed}")
        return self

    def wait_bytes(self, needle, timeout=20):
        return self.wait(lambda c: needle in c.data, repr(needle), timeout)

    def wait_closed(self, timeout=20):
        return self.wait(lambda c: c.closed is not None or c.eof, "the close", timeout)

    def answer_probe(self):
        """Answers talapply's size probe as an 80x25 terminal does."""
        self.wait_bytes(b"\x1b[6n")
        self.send(b"\x1b[25;80R")

    def shut(self):
        try:
            self.sock.close()
        except OSError:
            pass


def frame(opcode, payload, fin=True):
    """A client's frame, masked."""
    head = bytes([(0x80 if fin else 0) | opcode])
    n = len(payload)
    if n < 126:
        head += bytes([0x80 | n])
    elif n < 65536:
        head += bytes([0x80 | 126]) + struct.pack(">H", n)
    else:
        head += bytes([0x80 | 127]) + struct.pack(">Q", n)
    mask = os.urandom(4)
    return head + mask + _masked(payload, mask)


def _masked(payload, mask):
    m = (mask * (len(payload) // 4 + 1))[:len(payload)]
    return (int.from_bytes(payload, "big") ^ int.from_bytes(m, "big")).to_bytes(len(payload), "big")
