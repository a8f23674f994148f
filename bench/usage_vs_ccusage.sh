#!/usr/bin/env bash
# Palimar's token totals of Claude Code logs beside ccusage's, on the same generated logs.
#   bench/usage_vs_ccusage.sh [build-dir]
# Installs ccusage 20.0.24 from npm into <build-dir>/bench-ccusage (once), writes 100 logs of
# 4,000 lines each in Claude Code's compact line form (about 300 MB, each session in a real
# working folder) under a temp HOME, then measures for both tools wall time, CPU time, peak
# RSS and the token totals: for Palimar a cold `scan_agent_sessions {fresh:true}` and then
# `usage_report {days:0}` through palimar-uihost (native tokens), for ccusage
# `daily --json --offline` (input + output + cache-creation tokens). A warm rescan, with
# nothing changed, is timed as well.
set -euo pipefail
BUILD_DIR=${1:-build}
BUILD_DIR=$(cd "$BUILD_DIR" && pwd)
HOST="$BUILD_DIR/palimar-uihost"
[ -x "$HOST" ] || { echo "palimar-uihost not built in $BUILD_DIR" >&2; exit 1; }
TOOL_DIR="$BUILD_DIR/bench-ccusage"
if [ ! -f "$TOOL_DIR/node_modules/ccusage/package.json" ]; then
  mkdir -p "$TOOL_DIR"
  npm install --prefix "$TOOL_DIR" --no-save --no-audit --no-fund ccusage@20.0.24 >/dev/null
fi
CCUSAGE_BIN=$(node -e "const p=require('$TOOL_DIR/node_modules/ccusage/package.json');const b=typeof p.bin==='string'?p.bin:Object.values(p.bin)[0];console.log(require('path').join('$TOOL_DIR/node_modules/ccusage',b))")
export HOST CCUSAGE_BIN
exec python3 - "$@" <<'PY'
import json, os, random, shutil, subprocess, sys, tempfile, time, urllib.request

FILES, LINES = 100, 4000
host, ccusage = os.environ["HOST"], os.environ["CCUSAGE_BIN"]
home = tempfile.mkdtemp(prefix="palimar-bench-usage-")
try:
    rnd = random.Random(7)
    now = time.time()
    pad = "lorem ipsum dolor sit amet " * 14
    size = 0
    for f in range(FILES):
        cwd = os.path.join(home, "work", f"proj{f:03d}")
        os.makedirs(cwd, exist_ok=True)
        folder = os.path.join(home, ".claude", "projects", cwd.replace("/", "-"))
        os.makedirs(folder, exist_ok=True)
        sid = f"00000000-0000-4000-8000-{f:012d}"
        out = []
        for i in range(LINES):
            stamp = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(now - 86400 * 20 + f * 3600 + i * 7)) + ".000Z"
            base = {"parentUuid": None, "isSidechain": False, "userType": "external", "cwd": cwd, "sessionId": sid,
                    "version": "1.0.51", "gitBranch": "main", "uuid": f"{f:04d}-{i:06d}", "timestamp": stamp}
            if i % 2 == 0:
                base.update({"type": "user", "message": {"role": "user", "content": f"step {i}: {pad}"}})
            else:
                usage = {"input_tokens": rnd.randint(1, 4000), "cache_creation_input_tokens": rnd.randint(0, 2000),
                         "cache_read_input_tokens": rnd.randint(0, 30000), "output_tokens": rnd.randint(1, 1500),
                         "service_tier": "standard"}
                base.update({"type": "assistant", "requestId": f"req_{f:04d}{i:06d}",
                             "message": {"id": f"msg_{f:04d}{i:06d}", "type": "message", "role": "assistant",
                                         "model": "claude-sonnet-4-20250514",
                                         "content": [{"type": "text", "text": f"done {i}: {pad}"}],
                                         "stop_reason": "end_turn", "stop_sequence": None, "usage": usage}})
            out.append(json.dumps(base, ensure_ascii=False, separators=(",", ":")))
        text = "\n".join(out) + "\n"
        size += len(text)
        with open(os.path.join(folder, sid + ".jsonl"), "w") as fh:
            fh.write(text)
    env = dict(os.environ, HOME=home, TZ=os.environ.get("TZ", "UTC"))
    env.pop("CLAUDE_CONFIG_DIR", None)

    def timed(argv, stdin=None):
        stats = tempfile.NamedTemporaryFile(delete=False)
        stats.close()
        proc = subprocess.Popen(["/usr/bin/time", "-f", "%e %U %S %M", "-o", stats.name, *argv], env=env,
                                stdin=subprocess.PIPE if stdin else None, stdout=subprocess.PIPE, text=True)
        return proc, stats.name

    def read_stats(path):
        with open(path) as fh:
            e, u, s, m = fh.read().split()[-4:]
        os.unlink(path)
        return float(e), float(u) + float(s), int(m) / 1024

    # Palimar: the host, then the two commands; wall is the commands' time, CPU and peak the host's.
    proc, stats = timed([host], stdin=True)
    first = proc.stdout.readline().split()
    base_url, token = first[1], first[2]

    def invoke(cmd, body):
        req = urllib.request.Request(f"{base_url}__bridge/invoke/{cmd}?label=main", data=json.dumps(body).encode(),
                                     headers={"X-Palimar-Token": token, "Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=600) as r:
            return json.loads(r.read())

    t0 = time.monotonic()
    invoke("scan_agent_sessions", {"fresh": True})
    report = invoke("usage_report", {"days": 0, "provider": "", "model": ""})["ok"]
    cold = time.monotonic() - t0
    t0 = time.monotonic()
    invoke("scan_agent_sessions", {"fresh": True})
    invoke("usage_report", {"days": 0, "provider": "", "model": ""})
    warm = time.monotonic() - t0
    proc.stdin.close()
    proc.wait()
    _, p_cpu, p_rss = read_stats(stats)
    p_tokens = sum(r.get("nativeTokens", 0) for r in report["projects"])

    proc, stats = timed(["node", ccusage, "daily", "--json", "--offline"])
    t0 = time.monotonic()
    out, _ = proc.communicate()
    c_wall = time.monotonic() - t0
    _, c_cpu, c_rss = read_stats(stats)
    totals = json.loads(out)["totals"]
    c_tokens = totals["inputTokens"] + totals["outputTokens"] + totals["cacheCreationTokens"]

    print(f"logs: {FILES} x {LINES} lines, {size / 2**20:.0f} MiB")
    print(f"palimar  cold {cold:.2f} s wall, {p_cpu:.2f} s CPU, {p_rss:.1f} MiB peak, {p_tokens} tokens; warm {warm * 1000:.0f} ms")
    print(f"ccusage  {c_wall:.2f} s wall, {c_cpu:.2f} s CPU, {c_rss:.1f} MiB peak, {c_tokens} tokens")
    print(f"ratios   wall {cold / c_wall:.2f}x, CPU {p_cpu / c_cpu:.2f}x, peak {p_rss / c_rss:.2f}x")
    print("totals   equal" if p_tokens == c_tokens else f"totals   DIFFER by {p_tokens - c_tokens}")
    sys.exit(0 if p_tokens == c_tokens else 1)
finally:
    shutil.rmtree(home, ignore_errors=True)
PY
