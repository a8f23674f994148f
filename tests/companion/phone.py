#!/usr/bin/env python3
"""A phone for the companion server, written apart from the server's own code.

It pairs through palimar-uihost (the real dispatcher), then signs, encrypts and decrypts
requests the way the phone app does, against the real server on 127.0.0.1.

  phone.py test --uihost PATH   the cases below, as one test (exit 1 on any failure)
  phone.py demo [--uihost PATH] pairs, prints the QR payload, a decrypted snapshot's
                                top-level keys, a feed wake and a replay refused with 401
  phone.py once --port N --payload JSON
                                one signed snapshot request with a scanned payload; prints
                                the status (for the browser tests, which pair on the page)

Both run themselves inside a private session bus with an unlocked gnome-keyring and a
temporary HOME, so nothing touches the user's keyring or data.
"""

import argparse
import base64
import hashlib
import hmac
import http.client
import json
import os
import secrets
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

REQ_LABEL = b"pm-companion-req-v1"
RESP_LABEL = b"pm-companion-resp-v1"
INNER = "PALIMAR_PHONE_INNER"


def b64url(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).decode().rstrip("=")


def unb64url(text: str) -> bytes:
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def hkdf(salt: bytes, secret: bytes, info: bytes) -> bytes:
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=salt, info=info).derive(secret)


class UiHost:
    """palimar-uihost under the temp HOME; commands go through its loopback bridge."""

    def __init__(self, binary):
        self.proc = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline().split()
        if len(line) < 3 or line[0] != "PALIMAR_UIHOST":
            raise RuntimeError("the host did not start: %r" % line)
        self.port = int(line[1].rsplit(":", 1)[1].strip("/"))
        self.token = line[2]

    def invoke(self, command, args=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        body = json.dumps(args or {})
        conn.request("POST", "/__bridge/invoke/%s?label=main" % command, body,
                     {"X-Palimar-Token": self.token, "Content-Type": "application/json"})
        answer = json.loads(conn.getresponse().read())
        conn.close()
        if "err" in answer:
            raise RuntimeError("%s: %s" % (command, answer["err"]))
        return answer["ok"]

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


class Phone:
    def __init__(self, port, pairing):
        self.port = port
        self.device_id = pairing["deviceId"]
        self.secret = unb64url(pairing["secret"])

    def build(self, method, path, payload=None, ts=None, nonce=None, raw_body=None,
              header_case=str.lower, sig_transform=None, query=""):
        ts = str(int(time.time() * 1000)) if ts is None else str(ts)
        nonce = nonce or b64url(secrets.token_bytes(16))
        if raw_body is not None:
            body = raw_body
        elif payload is None:
            body = b""
        else:
            plain = payload if isinstance(payload, bytes) else json.dumps(payload).encode()
            key = hkdf(nonce.encode(), self.secret, REQ_LABEL)
            iv = secrets.token_bytes(12)
            body = b64url(iv + AESGCM(key).encrypt(iv, plain, None)).encode()
        signed = "\n".join([method, path, ts, nonce, hashlib.sha256(body).hexdigest()])
        sig = hmac.new(self.secret, signed.encode(), hashlib.sha256).digest()
        sig_text = sig_transform(sig) if sig_transform else b64url(sig)
        headers = {header_case("X-PM-Device"): self.device_id, header_case("X-PM-Ts"): ts,
                   header_case("X-PM-Nonce"): nonce, header_case("X-PM-Sig"): sig_text}
        return (method, path + query, body, headers)

    def send(self, request, extra_headers=None, timeout=30):
        method, target, body, headers = request
        headers = dict(headers)
        headers.update(extra_headers or {})
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        conn.request(method, target, body, headers)
        r = conn.getresponse()
        raw = r.read()
        res_nonce = r.getheader("x-pm-res-nonce")
        conn.close()
        if res_nonce and r.getheader("x-pm-res-enc") == "aes-gcm-256":
            key = hkdf(res_nonce.encode(), self.secret, RESP_LABEL)
            data = unb64url(raw.decode())
            return r.status, json.loads(AESGCM(key).decrypt(data[:12], data[12:], None)), True
        return r.status, json.loads(raw) if raw else None, False

    def call(self, method, path, payload=None, **kw):
        return self.send(self.build(method, path, payload, **kw))


def write_config(home, **extra):
    data = os.path.join(home, ".ostrand")
    os.makedirs(data, exist_ok=True)
    config = {"autoAllowMaxLines": 30, "autoAllowMaxFiles": 3, "splitAboveLines": 150,
              "splitAboveFiles": 10, "maxCommitsPerHour": 6, "blockPush": True,
              "companionEnabled": True, "companionPort": 0, "companionLan": False,
              "meshUrl": "http://phone-test.invalid:1/"}
    config.update(extra)
    with open(os.path.join(data, "config.json"), "w") as f:
        json.dump(config, f)
    return data


def append_ledger_line(data_dir):
    line = {"id": "phone-test-%s" % secrets.token_hex(4), "kind": "quick_note",
            "timestamp": "2026-01-02T03:04:05+08:00", "project": "", "agent": "",
            "summary": "", "content": "woken"}
    with open(os.path.join(data_dir, "ledger.jsonl"), "a") as f:
        f.write(json.dumps(line) + "\n")


def start(binary):
    host = UiHost(binary)
    status = host.invoke("companion_restart")
    if not status["running"]:
        host.close()
        raise RuntimeError("the companion did not start: %r" % status)
    return host, status["port"]


class Checks:
    def __init__(self):
        self.failed = 0
        self.passed = 0

    def expect(self, name, ok, detail=""):
        if ok:
            self.passed += 1
        else:
            self.failed += 1
            print("FAIL %s %s" % (name, detail))


def decode_qr(svg_text, workdir):
    # Both come with scripts/deps.sh --test (librsvg2-bin, zbar-tools): a missing one fails
    # the check instead of passing it unseen.
    for program in ("rsvg-convert", "zbarimg"):
        if not shutil.which(program):
            return "%s is not installed (./scripts/deps.sh --test)" % program
    svg = os.path.join(workdir, "qr.svg")
    png = os.path.join(workdir, "qr.png")
    with open(svg, "w") as f:
        f.write(svg_text)
    subprocess.run(["rsvg-convert", "--format", "png", "--output", png, svg], check=True,
                   capture_output=True)
    # The payload is 8-bit data: read back as bytes, not through zbar's guess at a charset.
    out = subprocess.run(["zbarimg", "--raw", "-q", "-Sbinary", png], capture_output=True)
    return out.stdout.rstrip(b"\n").decode("utf-8", "replace")


def run_tests(binary, home):
    c = Checks()
    data_dir = write_config(home)
    host, port = start(binary)
    try:
        pairing = host.invoke("companion_pair_device", {"name": " 测试手机 "})
        payload = json.loads(pairing["qrPayload"])
        c.expect("payload keys", list(payload) == ["deviceId", "expiresAt", "name", "secret",
                                                   "urls", "v"], pairing["qrPayload"])
        c.expect("payload compact", " " not in pairing["qrPayload"].replace("测试手机", ""))
        c.expect("payload version", payload["v"] == 2 and payload["name"] == "测试手机")
        decoded = decode_qr(pairing["qrSvg"], home)
        c.expect("qr decodes to the payload", decoded == pairing["qrPayload"], decoded)
        c.expect("no secret in companion.json",
                 payload["secret"] not in open(os.path.join(data_dir, "companion.json")).read())

        phone = Phone(port, pairing)
        health = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        health.request("GET", "/companion/v1/health?x=1")
        h = health.getresponse()
        hb = json.loads(h.read())
        c.expect("health", h.status == 200 and hb["service"] == "palimar-companion"
                 and list(hb) == ["lan", "ok", "service", "version"], hb)

        now = int(time.time() * 1000)
        # One table of signed requests: (name, request, expected status).
        cases = [
            ("snapshot", phone.build("GET", "/companion/v1/snapshot"), 200),
            ("skew +299 s", phone.build("GET", "/companion/v1/snapshot", ts=now + 299000), 200),
            ("skew +301 s", phone.build("GET", "/companion/v1/snapshot", ts=now + 301000), 401),
            ("skew -301 s", phone.build("GET", "/companion/v1/snapshot", ts=now - 301000), 401),
            ("stamp with a plus", phone.build("GET", "/companion/v1/snapshot",
                                              ts="+%d" % now), 200),
            ("header names in capitals", phone.build("GET", "/companion/v1/snapshot",
                                                     header_case=str.upper), 200),
            ("padded signature", phone.build(
                "GET", "/companion/v1/snapshot",
                sig_transform=lambda s: base64.urlsafe_b64encode(s).decode()), 401),
            ("standard alphabet signature", phone.build(
                "GET", "/companion/v1/snapshot",
                sig_transform=lambda s: base64.b64encode(s).decode().rstrip("=")), None),
            ("query not signed", phone.build("GET", "/companion/v1/snapshot", query="?a=1"), 200),
            ("empty body reaches the router as {}", phone.build("POST", "/companion/v1/chat/poll"),
             400),
            ("non-JSON body reaches the router as {}",
             phone.build("POST", "/companion/v1/chat/poll", b"not json"), 400),
            ("undecryptable body", phone.build("POST", "/companion/v1/chat/poll",
                                               raw_body=b64url(b"x" * 40).encode()), 400),
            ("unknown route", phone.build("POST", "/companion/v1/snapshot", {}), 404),
            ("search through the linked operation",
             phone.build("POST", "/companion/v1/search", {"query": "x", "limit": 0}), 200),
            ("linked operation error", phone.build("POST", "/companion/v1/run", {"todo_id": "t1"}),
             500),
        ]
        replayed = None
        for name, request, want in cases:
            status, body, encrypted = phone.send(request)
            if name == "standard alphabet signature":
                # Only when the signature has no "-" or "_" is it the same text in both.
                sig = request[3]["x-pm-sig"]
                want = 200 if ("+" not in sig and "/" not in sig) else 401
            c.expect(name, status == want, "got %s %r" % (status, body))
            if name in ("empty body reaches the router as {}",
                        "non-JSON body reaches the router as {}"):
                c.expect(name + " (text)", body == {"error": "runId is required"} and encrypted,
                         repr(body))
            if name == "search through the linked operation":
                c.expect(name + " (list)", isinstance(body, list), repr(body))
            if name == "undecryptable body":
                c.expect(name + " (encrypted)", encrypted and
                         body == {"error": "cannot decrypt request body"}, repr(body))
            if name == "linked operation error":
                c.expect(name + " (text)", body == {"error": "待办不存在"}, repr(body))
            if name == "snapshot":
                c.expect("snapshot encrypted", encrypted)
                replayed = request
                c.expect("snapshot keys sorted", list(body) == sorted(body), list(body))
        status, body, _ = phone.send(replayed)
        c.expect("replay refused", status == 401 and body == {"error": "unauthorized"}, body)

        # The feed: a revision answered at once, a wake on a ledger append.
        status, feed, _ = phone.call("GET", "/companion/v1/events")
        c.expect("feed without a revision", status == 200 and feed["changed"] is True, feed)
        rev = feed["revision"]
        result = {}

        def wait():
            result["r"] = phone.send(phone.build("GET", "/companion/v1/events"),
                                     {"x-pm-since": "+%d" % rev}, timeout=20)

        t = threading.Thread(target=wait)
        started = time.time()
        t.start()
        time.sleep(0.5)
        append_ledger_line(data_dir)
        t.join(15)
        status, feed, _ = result.get("r", (0, None, False))
        c.expect("feed wakes on a change", status == 200 and feed and feed["changed"] is True
                 and feed["revision"] > rev and time.time() - started < 9, feed)

        # Scope: a read-only device is refused the run route before its body is read.
        reader = Phone(port, host.invoke("companion_pair_device", {"scopes": ["read"]}))
        status, body, _ = reader.call("POST", "/companion/v1/run", {"todo_id": 5})
        c.expect("scope before parameters", status == 403 and
                 body == {"error": "device cannot run todos"}, body)
        # The first phone was paired before: the new one's first request revoked it.
        status, body, _ = phone.call("GET", "/companion/v1/snapshot")
        c.expect("phone B revokes phone A", status == 401, (status, body))

        # Ticketed raw transfers through the real server: up, down, once only.
        full = Phone(port, host.invoke("companion_pair_device", {}))
        blob = secrets.token_bytes(300000)
        status, prep, _ = full.call("POST", "/companion/v1/upload/prepare",
                                      {"name": "../a:b?.bin", "size": len(blob)})
        c.expect("upload prepare", status == 200 and prep["name"] == ".._a_b_.bin", prep)
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        conn.request("POST", "/companion/v1/upload/raw?ticket=" + prep["ticket"], blob)
        r = conn.getresponse()
        up = json.loads(r.read())
        c.expect("raw upload", r.status == 200 and up["size"] == len(blob), up)
        c.expect("raw upload lands on the announced path", up.get("path") == prep.get("path")
                 and os.path.isfile(prep.get("path", "")), (up, prep))
        status, entry, _ = full.call("POST", "/companion/v1/capture",
                                     {"kind": "quick_note", "content": "with the upload",
                                      "attachments": [prep["path"]]})
        c.expect("the announced path is attachable", status == 200 and
                 len(entry.get("attachments", [])) == 1, (status, entry))
        status, down, _ = full.call("POST", "/companion/v1/file/prepare", {"path": up["path"]})
        c.expect("download prepare", status == 200, down)
        for attempt, want in ((1, 200), (2, 403)):
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
            conn.request("GET", "/companion/v1/file/raw?ticket=" + down.get("ticket", ""))
            r = conn.getresponse()
            data = r.read()
            c.expect("raw download %d" % attempt, r.status == want and
                     (want != 200 or data == blob), r.status)
        status, prep, _ = full.call("POST", "/companion/v1/upload/prepare", {"name": "x"})
        import socket
        sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        sock.sendall(("POST /companion/v1/upload/raw?ticket=%s HTTP/1.1\r\nHost: x\r\n"
                      "Content-Length: 30000000\r\n\r\n" % prep["ticket"]).encode())
        head = sock.recv(4096).decode("utf-8", "replace")
        sock.close()
        c.expect("raw upload announced too large", " 413 " in head.split("\r\n")[0], head)

        # Above the JSON limit too: the ticket is used up and the answer is the upload's own.
        status, prep, _ = full.call("POST", "/companion/v1/upload/prepare", {"name": "huge"})
        for attempt, want in ((1, 413), (2, 403)):
            sock = socket.create_connection(("127.0.0.1", port), timeout=10)
            sock.sendall(("POST /companion/v1/upload/raw?ticket=%s HTTP/1.1\r\nHost: x\r\n"
                          "Content-Length: %d\r\n\r\n" % (prep["ticket"], 48 * 2**20 + 1)).encode())
            answer = sock.recv(4096).decode("utf-8", "replace")
            sock.close()
            c.expect("48 MiB raw upload %d" % attempt, (" %d " % want) in answer.split("\r\n")[0]
                     and (want != 413 or "单个附件最大 20MB" in answer), answer)

        # A download whose file shrinks while it streams fails on the phone's side.
        big = os.path.join(data_dir, "inbox", "shrinking.bin")
        with open(big, "wb") as f:
            f.write(b"s" * (15 * 2**20))
        status, down, _ = full.call("POST", "/companion/v1/file/prepare", {"path": big})
        sock = socket.socket()
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
        sock.settimeout(20)
        sock.connect(("127.0.0.1", port))
        sock.sendall(("GET /companion/v1/file/raw?ticket=%s HTTP/1.1\r\nHost: x\r\n\r\n"
                      % down["ticket"]).encode())
        got = sock.recv(65536)
        os.truncate(big, 1000)
        while True:
            piece = sock.recv(1 << 20)
            if not piece:
                break
            got += piece
        sock.close()
        head, _, body = got.partition(b"\r\n\r\n")
        c.expect("truncated download is not completed", b" 200 " in head.split(b"\r\n")[0]
                 and b"Content-Length: %d" % (15 * 2**20) in head and len(body) < 15 * 2**20
                 and b"\0" not in body, (head, len(body)))

        # OPTIONS: 204 with none of a body's headers.
        sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        sock.sendall(b"OPTIONS /companion/v1/anything HTTP/1.1\r\nHost: x\r\n"
                     b"Connection: close\r\n\r\n")
        answer = b""
        while True:
            piece = sock.recv(4096)
            if not piece:
                break
            answer += piece
        sock.close()
        lower = answer.lower()
        c.expect("OPTIONS 204 bare", answer.startswith(b"HTTP/1.1 204 ")
                 and b"content-type" not in lower and b"content-length" not in lower, answer)

        # A restart keeps the nonces: a phone 30 s behind goes on working, a replay stays
        # refused.
        behind = int(time.time() * 1000) - 30000
        seen = full.build("GET", "/companion/v1/snapshot", ts=behind)
        status, _, _ = full.send(seen)
        c.expect("30 s behind before the restart", status == 200)
        host.invoke("companion_restart")
        port = host.invoke("companion_status")["port"]
        full.port = port
        for i in range(25):
            status, _, _ = full.call("GET", "/companion/v1/snapshot",
                                     ts=int(time.time() * 1000) - 30000)
            if status != 200:
                break
        c.expect("30 s behind after the restart", status == 200, status)
        status, _, _ = full.send(seen)
        c.expect("replay after the restart", status == 401, status)

        # Slow heads from strangers hold no request thread: the phone is answered meanwhile.
        stop = threading.Event()

        def slow_head():
            try:
                s = socket.create_connection(("127.0.0.1", port), timeout=20)
                s.sendall(b"GET /companion/v1/snapshot HTTP/1.1\r\n")
                while not stop.wait(1):
                    s.sendall(b"X-Slow: 1\r\n")
                s.close()
            except OSError:
                pass

        slow = [threading.Thread(target=slow_head) for _ in range(60)]
        for t in slow:
            t.start()
        time.sleep(1)
        answered = []
        deadline = time.time() + 6
        while time.time() < deadline:
            answered.append(full.call("GET", "/companion/v1/events")[0])
            time.sleep(0.2)
        stop.set()
        for t in slow:
            t.join()
        c.expect("phone answered during slow heads", answered and all(a == 200 for a in answered),
                 answered)

        # Strangers on the relay (all from 127.0.0.1) spend the loopback allowance, not the
        # phone's: they are turned away, the phone is still served.
        stranger = Phone(port, {"deviceId": "ffffffffffffffff", "secret": b64url(bytes(32))})
        for _ in range(120):
            stranger.call("GET", "/companion/v1/snapshot")
        status, body, _ = stranger.call("GET", "/companion/v1/snapshot")
        c.expect("stranger limited after 120 failures", status == 429, (status, body))
        status, body, _ = full.call("GET", "/companion/v1/snapshot")
        c.expect("phone served while strangers are limited", status == 200, (status, body))
        opt = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        opt.request("OPTIONS", "/companion/v1/anything")
        c.expect("OPTIONS while limited", opt.getresponse().status == 204)
    finally:
        host.close()
    print("%d passed, %d failed" % (c.passed, c.failed))
    return 1 if c.failed else 0


def run_demo(binary, home):
    data_dir = write_config(home)
    host, port = start(binary)
    try:
        pairing = host.invoke("companion_pair_device", {"name": "演示手机"})
        print("QR payload:", pairing["qrPayload"])
        phone = Phone(port, pairing)
        request = phone.build("GET", "/companion/v1/snapshot")
        status, snapshot, encrypted = phone.send(request)
        print("snapshot: status %d, encrypted %s, top-level keys: %s"
              % (status, encrypted, ", ".join(snapshot)))
        _, feed, _ = phone.call("GET", "/companion/v1/events")
        rev = feed["revision"]
        threading.Timer(0.5, append_ledger_line, [data_dir]).start()
        _, feed, _ = phone.send(phone.build("GET", "/companion/v1/events"),
                                {"x-pm-since": str(rev)})
        print("event feed: since %d -> %s" % (rev, json.dumps(feed)))
        status, body, _ = phone.send(request)
        print("replayed snapshot request: %d %s" % (status, json.dumps(body)))
    finally:
        host.close()
    return 0


def default_uihost():
    here = os.path.dirname(os.path.abspath(__file__))
    return os.path.join(here, "..", "..", "build", "palimar-uihost")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["test", "demo", "once"])
    parser.add_argument("--uihost", default=default_uihost())
    parser.add_argument("--port", type=int)
    parser.add_argument("--payload")
    args = parser.parse_args()
    if args.mode == "once":
        status, _, _ = Phone(args.port, json.loads(args.payload)).call("GET", "/companion/v1/snapshot")
        print(status)
        return 0 if status == 200 else 1
    binary = os.path.abspath(args.uihost)
    if not os.environ.get(INNER):
        for tool in ("dbus-run-session", "gnome-keyring-daemon"):
            if not shutil.which(tool):
                print("%s is needed" % tool)
                return 1
        home = tempfile.mkdtemp(prefix="palimar-phone-")
        try:
            env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                       XDG_DATA_HOME=os.path.join(home, ".local", "share"), **{INNER: home})
            env.pop("DBUS_SESSION_BUS_ADDRESS", None)
            inner = ("printf palimar-test | gnome-keyring-daemon --unlock --components=secrets "
                     ">/dev/null 2>&1; exec \"$0\" \"$@\"")
            return subprocess.call(["dbus-run-session", "--", "sh", "-c", inner, sys.executable,
                                    os.path.abspath(__file__), args.mode, "--uihost", binary],
                                   env=env)
        finally:
            shutil.rmtree(home, ignore_errors=True)
    home = os.environ[INNER]
    return run_tests(binary, home) if args.mode == "test" else run_demo(binary, home)


if __name__ == "__main__":
    sys.exit(main())
