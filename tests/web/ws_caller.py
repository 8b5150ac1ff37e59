#!/usr/bin/python3
"""A web caller for the end-to-end tests: plays a call on the door server's
WebSocket listener and prints what happened.

    ws_caller.py [options] URL STEP...

Options:
    --client=library   python3-websockets (the default): a real client
    --client=raw       a small client of its own on a plain socket, which can
                       send fragmented frames with pings between them, and
                       can stay silent (never answer a ping)
    --protocols=a,b    the subprotocols offered
    --origin=O         the Origin header
    --header=N:V       another request header (repeatable)
    --proxy=LINE       raw only: a PROXY protocol v1 line sent first
    --source=ADDRESS   connect from this local address (127.0.0.2 stands for
                       another host)

Steps, in order (TEXT takes Python escapes such as \\r, \\x1b):
    expect=TEXT        wait until the door's bytes hold TEXT
    send=TEXT          send TEXT as one message
    sendfrag=TEXT      raw only: send TEXT one byte a fragment, a ping
                       between fragments
    silent             raw only: answer nothing, wait for the server's close
    pause=SECONDS      raw only: answer pings and read for that long
    close              close with 1000 and wait for the answer
    wait_close         wait for the server's close

Prints "protocol P", then "close CODE REASON" once a close came, and
"data HEX" (every byte of the door's stream, telnet included). Exits 1,
naming the step, when a step is not met within 20 seconds.
"""
import asyncio
import base64
import binascii
import codecs
import os
import select
import socket
import struct
import sys
import time
import urllib.parse

DEADLINE = 20.0


def unescape(text):
    return codecs.decode(text, "unicode_escape").encode("latin-1")


def parse(argv):
    options = {"client": "library", "protocols": [], "origin": None, "headers": [], "proxy": None,
               "source": None}
    rest = []
    for arg in argv:
        if arg.startswith("--client="):
            options["client"] = arg.split("=", 1)[1]
        elif arg.startswith("--protocols="):
            options["protocols"] = [p for p in arg.split("=", 1)[1].split(",") if p]
        elif arg.startswith("--origin="):
            options["origin"] = arg.split("=", 1)[1]
        elif arg.startswith("--header="):
            name, value = arg.split("=", 1)[1].split(":", 1)
            options["headers"].append((name, value))
        elif arg.startswith("--proxy="):
            options["proxy"] = arg.split("=", 1)[1]
        elif arg.startswith("--source="):
            options["source"] = arg.split("=", 1)[1]
        else:
            rest.append(arg)
    return options, rest[0], rest[1:]


def encode_message(protocol, data):
    """The door's bytes as the subprotocol carries them: (is_text, payload)."""
    if protocol == "base64":
        return True, base64.b64encode(data)
    if protocol == "plain":
        return True, data.decode("latin-1").encode("utf-8")
    return False, data


def decode_message(protocol, message):
    if isinstance(message, str):
        if protocol == "base64":
            return base64.b64decode(message)
        return bytes(ord(c) for c in message if ord(c) < 256)
    return message


def report(protocol, code, reason, data, failed):
    print("protocol", protocol or "")
    if code is not None:
        print("close", code, reason)
    print("data", binascii.hexlify(data).decode())
    if failed:
        print("failed:", failed)
        sys.exit(1)


async def run_library(url, options, steps):
    import websockets

    headers = list(options["headers"])
    kwargs = {"subprotocols": options["protocols"] or None, "extra_headers": headers,
              "ping_interval": None, "open_timeout": DEADLINE, "close_timeout": 5}
    if options["origin"]:
        kwargs["origin"] = options["origin"]
    if options["source"]:
        kwargs["local_addr"] = (options["source"], 0)
    data = b""
    code = reason = None
    failed = None
    async with websockets.connect(url, **kwargs) as ws:
        protocol = ws.subprotocol

        async def receive_until(check):
            nonlocal data
            end = time.monotonic() + DEADLINE
            while not check():
                try:
                    message = await asyncio.wait_for(ws.recv(), max(0.01, end - time.monotonic()))
                except (asyncio.TimeoutError, websockets.ConnectionClosed):
                    return check()
                data += decode_message(protocol, message)
            return True

        for step in steps:
            name, _, arg = step.partition("=")
            if name == "expect":
                if not await receive_until(lambda: unescape(arg) in data):
                    failed = step
                    break
            elif name == "send":
                is_text, payload = encode_message(protocol, unescape(arg))
                await ws.send(payload.decode("utf-8") if is_text else payload)
            elif name == "close":
                await ws.close(1000)
            elif name == "wait_close":
                await receive_until(lambda: False)
                await ws.wait_closed()
        code, reason = ws.close_code, ws.close_reason
    report(protocol, code, reason, data, failed)


class RawClient:
    def __init__(self, url, options):
        parts = urllib.parse.urlsplit(url)
        source = (options["source"], 0) if options["source"] else None
        self.sock = socket.create_connection((parts.hostname, parts.port), timeout=DEADLINE,
                                             source_address=source)
        if options["proxy"]:
            self.sock.sendall(options["proxy"].encode() + b"\r\n")
        key = base64.b64encode(os.urandom(16)).decode()
        lines = ["GET %s HTTP/1.1" % (parts.path or "/"), "Host: %s" % parts.netloc,
                 "Upgrade: websocket", "Connection: Upgrade", "Sec-WebSocket-Key: " + key,
                 "Sec-WebSocket-Version: 13"]
        if options["protocols"]:
            lines.append("Sec-WebSocket-Protocol: " + ", ".join(options["protocols"]))
        if options["origin"]:
            lines.append("Origin: " + options["origin"])
        lines += ["%s: %s" % h for h in options["headers"]]
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(1)
            if not chunk:
                raise SystemExit("no handshake answer")
            head += chunk
        self.protocol = None
        for line in head.decode("latin-1").split("\r\n"):
            if line.lower().startswith("sec-websocket-protocol:"):
                self.protocol = line.split(":", 1)[1].strip()
        if not head.startswith(b"HTTP/1.1 101"):
            print("refused", head.decode("latin-1").split("\r\n")[0])
            sys.exit(2)
        self.buffer = b""
        self.data = b""
        self.close = None
        self.pings = 0

    def frame(self, opcode, payload, fin=True):
        mask = os.urandom(4)
        header = bytes([(0x80 if fin else 0) | opcode])
        n = len(payload)
        if n < 126:
            header += bytes([0x80 | n])
        elif n < 65536:
            header += bytes([0x80 | 126]) + struct.pack(">H", n)
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", n)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(header + mask + masked)

    def pump(self, answer_pings, timeout):
        """Reads what is there (waiting up to timeout); False once closed."""
        ready, _, _ = select.select([self.sock], [], [], timeout)
        if not ready:
            return True
        chunk = self.sock.recv(65536)
        if not chunk:
            if self.close is None:
                self.close = (1006, "")
            return False
        self.buffer += chunk
        while len(self.buffer) >= 2:
            b0, b1 = self.buffer[0], self.buffer[1]
            n, at = b1 & 0x7F, 2
            if n == 126:
                if len(self.buffer) < 4:
                    break
                n, at = struct.unpack(">H", self.buffer[2:4])[0], 4
            elif n == 127:
                if len(self.buffer) < 10:
                    break
                n, at = struct.unpack(">Q", self.buffer[2:10])[0], 10
            if len(self.buffer) < at + n:
                break
            payload, self.buffer = self.buffer[at:at + n], self.buffer[at + n:]
            opcode = b0 & 0x0F
            if opcode in (1, 2, 0):
                self.data += decode_message(self.protocol, payload.decode("utf-8") if opcode == 1 else payload)
            elif opcode == 9:
                self.pings += 1
                if answer_pings:
                    self.frame(0xA, payload)
            elif opcode == 8:
                code = struct.unpack(">H", payload[:2])[0] if len(payload) >= 2 else 1005
                self.close = (code, payload[2:].decode("utf-8"))
                try:
                    self.frame(8, payload[:2])
                except OSError:
                    pass
                return False
        return True


def run_raw(url, options, steps):
    client = RawClient(url, options)
    failed = None
    for step in steps:
        name, _, arg = step.partition("=")
        end = time.monotonic() + DEADLINE
        if name == "expect":
            while unescape(arg) not in client.data and time.monotonic() < end:
                if not client.pump(True, 0.05):
                    break
            if unescape(arg) not in client.data:
                failed = step
                break
        elif name in ("send", "sendfrag"):
            is_text, payload = encode_message(client.protocol, unescape(arg))
            opcode = 1 if is_text else 2
            if name == "send":
                client.frame(opcode, payload)
            else:
                for i in range(len(payload)):
                    client.frame(opcode if i == 0 else 0, payload[i:i + 1], fin=i == len(payload) - 1)
                    client.frame(9, b"between")
        elif name == "pause":
            until = time.monotonic() + float(arg)
            while client.close is None and time.monotonic() < until:
                client.pump(True, 0.05)
        elif name in ("silent", "wait_close"):
            while client.close is None and time.monotonic() < end + 60:
                client.pump(name != "silent", 0.2)
            if client.close is None:
                failed = step
                break
        elif name == "close":
            client.frame(8, struct.pack(">H", 1000))
            while client.close is None and time.monotonic() < end:
                client.pump(True, 0.2)
    code, reason = client.close if client.close else (None, None)
    if failed is None and name == "silent":
        print("pings", client.pings)
    report(client.protocol, code, reason, client.data, failed)


def main():
    options, url, steps = parse(sys.argv[1:])
    if options["client"] == "raw":
        run_raw(url, options, steps)
    else:
        asyncio.run(run_library(url, options, steps))


if __name__ == "__main__":
    main()
