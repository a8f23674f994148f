#!/usr/bin/env python3
"""The ledger under load: command callers against palimar-uihost while agent processes
append to the ledger the ways agents do, then a count of every writer's lost, doubled and
unreadable lines, and the host's memory over the run.

  bench/ledger_load.py --host build/palimar-uihost [--callers 50] [--seconds 60]
                       [--agents two,one,held] [--idle 10] [--agents-unlocked]

Agents: "two" opens, writes each line in two pieces 1 ms apart and closes; "one" does the
same in one piece; "held" keeps one O_APPEND handle open for the whole run. By default
they take a lock of their own among themselves, so two agents never tear each other's
lines (which no reader could mend) and what is counted is what the program does to
theirs; --agents-unlocked drops that lock.

Callers loop over snapshot, append_note, update_note, update_todo and
scan_agent_sessions. Memory is the host's resident set (VmRSS) when the load starts, at
its peak, when it ends, and after --idle seconds without calls. Only the standard library
is used.
"""

import argparse
import http.client
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time

AGENT = r"""
import fcntl, os, sys, time
style, tag, ledger, lock_path, stop_path, out_path, locked = sys.argv[1:8]
locked = locked == "1"
pad = "p" * 60
lock = os.open(lock_path, os.O_RDWR | os.O_CREAT, 0o644)
held = os.open(ledger, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644) if style == "held" else -1
i = 0
while not os.path.exists(stop_path):
    line = ('{"id":"%s-%d","agent":"other","kind":"agent_record","summary":"%s"}\n'
            % (tag, i, pad)).encode()
    if locked:
        fcntl.flock(lock, fcntl.LOCK_EX)
    if style == "held":
        os.write(held, line)
    else:
        fd = os.open(ledger, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
        if style == "two":
            half = len(line) // 2
            os.write(fd, line[:half])
            time.sleep(0.001)
            os.write(fd, line[half:])
        else:
            os.write(fd, line)
        os.close(fd)
    if locked:
        fcntl.flock(lock, fcntl.LOCK_UN)
    i += 1
    time.sleep(0.006)
with open(out_path, "w") as f:
    f.write(str(i))
"""


def print_smaps(pid):
    """The resident set by mapping: glibc's per-thread arenas show as anonymous mappings
    of up to 64 MB each, the main heap as [heap]."""
    maps = []
    cur = None
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            parts = line.split()
            if "-" in parts[0] and len(parts) >= 5 and ":" in parts[3]:
                lo, hi = (int(x, 16) for x in parts[0].split("-"))
                cur = [hi - lo, parts[5] if len(parts) > 5 else "[anon]", 0]
                maps.append(cur)
            elif parts[0] == "Rss:" and cur:
                cur[2] = int(parts[1])
    anon = [m for m in maps if m[1] == "[anon]" and m[2] > 0]
    print("smaps: [heap] %.1f MB; %d anonymous mappings hold %.1f MB (largest: %s)" % (
        sum(m[2] for m in maps if m[1] == "[heap]") / 1024, len(anon),
        sum(m[2] for m in anon) / 1024,
        ", ".join("%.1f of %.0f" % (m[2] / 1024, m[0] / 1048576)
                  for m in sorted(anon, key=lambda m: -m[2])[:12])))


def rss_kb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class Host:
    def __init__(self, binary, env):
        self.proc = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     env=env)
        first = self.proc.stdout.readline().decode().split()
        if len(first) < 3 or first[0] != "PALIMAR_UIHOST":
            raise SystemExit("palimar-uihost did not start: %r" % first)
        self.port = int(first[1].rstrip("/").rsplit(":", 1)[1])
        self.token = first[2]
        self.local = threading.local()

    def invoke(self, command, body):
        conn = getattr(self.local, "conn", None)
        for attempt in range(2):
            if conn is None:
                conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=120)
                self.local.conn = conn
            try:
                conn.request("POST", "/__bridge/invoke/%s?label=main" % command,
                             body=json.dumps(body),
                             headers={"X-Palimar-Token": self.token,
                                      "Content-Type": "application/json"})
                reply = json.loads(conn.getresponse().read() or b"{}")
                return reply
            except (OSError, http.client.HTTPException, ValueError):
                conn.close()
                conn = None
                self.local.conn = None
        return {"err": "no answer"}

    def stop(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(20)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", required=True)
    ap.add_argument("--callers", type=int, default=50)
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--agents", default="two,one,held")
    ap.add_argument("--idle", type=float, default=10)
    ap.add_argument("--agents-unlocked", action="store_true")
    ap.add_argument("--smaps", action="store_true",
                    help="at the end, the host's resident memory by kind of mapping")
    ap.add_argument("--trim-probe", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("--rss-every", type=float, default=0,
                    help="also print the host's RSS this often (seconds)")
    args = ap.parse_args()

    home = tempfile.mkdtemp(prefix="palimar-load-")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/.config",
               XDG_DATA_HOME=home + "/.local/share", XDG_CACHE_HOME=home + "/.cache",
               XDG_STATE_HOME=home + "/.local/state")
    data = os.path.join(home, ".ostrand")
    os.makedirs(data, exist_ok=True)
    ledger = os.path.join(data, "ledger.jsonl")
    open(ledger, "a").close()
    project_dir = os.path.join(home, "work", "demo")
    os.makedirs(project_dir)
    subprocess.run(["git", "init", "-q", project_dir], check=False)

    host = Host(args.host, env)
    project = host.invoke("add_project", {"path": project_dir}).get("ok") or {}
    project_id = project.get("id", "")

    ours = set()          # ids append_note answered for
    ours_lock = threading.Lock()
    todos = []
    calls = {"ok": 0, "err": 0}
    errors = {}

    def record(reply, name):
        with ours_lock:
            if "ok" in reply:
                calls["ok"] += 1
            else:
                calls["err"] += 1
                text = str(reply.get("err"))[:80]
                errors[(name, text)] = errors.get((name, text), 0) + 1
        return reply.get("ok")

    for i in range(5):
        t = record(host.invoke("append_note", {"projectId": project_id, "kind": "todo",
                                               "content": "todo %d" % i}), "append_note")
        if t and t.get("id"):
            todos.append(t["id"])

    stop_path = os.path.join(home, "stop")
    agents = []
    for style in [a for a in args.agents.split(",") if a]:
        out = os.path.join(home, "agent-%s.count" % style)
        agents.append((style, out, subprocess.Popen(
            [sys.executable, "-c", AGENT, style, style, ledger, os.path.join(home, "agents.lock"),
             stop_path, out, "0" if args.agents_unlocked else "1"])))
    time.sleep(0.2)

    pid = host.proc.pid
    rss_start = rss_kb(pid)
    rss_peak = rss_start
    deadline = time.time() + args.seconds

    def caller(n):
        rnd = random.Random(n)
        while time.time() < deadline:
            op = rnd.random()
            if op < 0.30:
                reply = record(host.invoke("append_note", {"projectId": "", "kind": "note",
                                                           "content": "note %d %d %s" % (
                                                               n, rnd.random(), "m" * 40)}),
                               "append_note")
                if reply and reply.get("id"):
                    with ours_lock:
                        ours.add(reply["id"])
            elif op < 0.38:
                with ours_lock:
                    target = rnd.choice(sorted(ours)) if ours else None
                if target:
                    record(host.invoke("update_note", {"entryId": target,
                                                       "content": "edited %d" % n}),
                           "update_note")
            elif op < 0.55 and todos:
                record(host.invoke("update_todo", {"id": rnd.choice(todos),
                                                   "status": rnd.choice(["open", "done"])}),
                       "update_todo")
            elif op < 0.90:
                record(host.invoke("get_snapshot", {}), "get_snapshot")
            else:
                record(host.invoke("scan_agent_sessions", {}), "scan_agent_sessions")

    threads = [threading.Thread(target=caller, args=(n,)) for n in range(args.callers)]
    for t in threads:
        t.start()
    next_print = time.time() + args.rss_every if args.rss_every else None
    while any(t.is_alive() for t in threads):
        time.sleep(0.5)
        rss_peak = max(rss_peak, rss_kb(pid))
        if next_print and time.time() >= next_print:
            print("  t=%4.0fs rss=%.1f MB" % (time.time() - deadline + args.seconds,
                                              rss_kb(pid) / 1024), flush=True)
            next_print += args.rss_every
    for t in threads:
        t.join()
    rss_end = rss_kb(pid)

    open(stop_path, "w").close()
    written = {}
    for style, out, proc in agents:
        proc.wait()
        with open(out) as f:
            written[style] = int(f.read())
    # One more call of ours moves whatever is left in files that rewrites replaced.
    record(host.invoke("append_note", {"projectId": "", "kind": "note", "content": "last"}),
           "append_note")
    time.sleep(args.idle)
    rss_idle = rss_kb(pid)
    if args.smaps:
        print_smaps(pid)
    if args.trim_probe:
        # What the allocator could give back if asked: the resident set after a trim.
        subprocess.run(["gdb", "-batch", "-p", str(pid), "-ex", "call (int)malloc_trim(0)"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        print("after malloc_trim(0) from outside: %.1f MB" % (rss_kb(pid) / 1024))
        print_smaps(pid)
    host.stop()

    seen = {}
    unreadable = 0
    samples = []
    with open(ledger, "rb") as f:
        for raw in f.read().split(b"\n"):
            if not raw.strip():
                continue
            try:
                obj = json.loads(raw.decode("utf-8"))
                if not isinstance(obj, dict):
                    raise ValueError
            except ValueError:
                unreadable += 1
                if len(samples) < 3:
                    samples.append(raw[:120])
                continue
            key = str(obj.get("id"))
            seen[key] = seen.get(key, 0) + 1

    print("ledger load: %d callers for %.0f s, agents %s (%s)" % (
        args.callers, args.seconds, ",".join(s for s, _, _ in agents),
        "unlocked among themselves" if args.agents_unlocked else "locked among themselves"))
    print("calls: %d ok, %d failed" % (calls["ok"], calls["err"]))
    for (name, text), count in sorted(errors.items()):
        print("  failed %s x%d: %s" % (name, count, text))
    total_lost = 0
    for style, count in written.items():
        lost = sum(1 for i in range(count) if seen.get("%s-%d" % (style, i), 0) == 0)
        doubled = sum(1 for i in range(count) if seen.get("%s-%d" % (style, i), 0) > 1)
        total_lost += lost + doubled
        print("agent %-4s: %6d lines written, %d lost, %d doubled" % (style, count, lost,
                                                                        doubled))
    ours_lost = sum(1 for i in ours if seen.get(i, 0) != 1)
    total_lost += ours_lost
    print("append_note: %6d answered as appended, %d missing or doubled" % (len(ours),
                                                                            ours_lost))
    print("unreadable lines: %d" % unreadable)
    for s in samples:
        print("  e.g. %r" % s)
    print("host RSS: start %.1f MB, peak %.1f MB, end %.1f MB, after %.0f s idle %.1f MB" % (
        rss_start / 1024, rss_peak / 1024, rss_end / 1024, args.idle, rss_idle / 1024))
    shutil.rmtree(home, ignore_errors=True)
    return 1 if total_lost or unreadable else 0


if __name__ == "__main__":
    sys.exit(main())
