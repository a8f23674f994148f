#!/usr/bin/env bash
# What the desktop costs its user, under Xvfb as the desktop suite runs it: the time from
# the program's start to the first frame that shows the overview, and the idle memory
# (PSS, from /proc/<pid>/smaps_rollup) of every process of the program — norvane and the
# web and network processes WebKit starts for it — on an empty home and on a home with
# 20 projects and a 100,000-line ledger (notes, one line in a hundred a todo), the last
# both as a first start and as an everyday one (the same home started once before, at the
# same place, so that the files the first start writes are already there). Beside it, in
# the same run, WebKit's own floor: the MiniBrowser that Debian ships with
# libwebkit2gtk-4.1-0, showing about:blank.
#
#   bench/desktop_bench.sh build/palimar-desktop-test [runs=3] [idle_seconds=8] [other_build]
#
# With another build's palimar-desktop-test as the fourth argument, each run measures both,
# one after the other, so a before and an after see the same machine.
#
# palimar-desktop-test is the program with the desktop suite's page hook, which reports
# the painted overview; nothing else of it differs from norvane.
set -u
BIN=$(realpath "$1")
RUNS=${2:-3}
IDLE=${3:-8}
OTHER=${4:+$(realpath "$4")}
WORK=$(mktemp -d /tmp/palimar-desktop-bench-XXXXXX)
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/../tests/desktop/suite_lib.sh"
MINIBROWSER=/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser

start_display

# The process and all its descendants.
tree_of() {
  local p=$1 c
  echo "$p"
  for c in $(pgrep -P "$p"); do tree_of "$c"; done
}
pss_kb() { awk '/^Pss:/ { print $2 }' "/proc/$1/smaps_rollup" 2>/dev/null; }
# What the process alone holds (USS): unlike PSS, it does not fall when other programs on
# the machine happen to map the same libraries.
uss_kb() { awk '/^Private_(Clean|Dirty):/ { n += $2 } END { print n + 0 }' "/proc/$1/smaps_rollup" 2>/dev/null; }
# "name=PSS/USS MB … total=PSS/USS MB" for the tree under $1.
tree_pss() {
  local total=0 utotal=0 out="" p kb ukb name
  for p in $(tree_of "$1"); do
    kb=$(pss_kb "$p")
    [[ -n $kb ]] || continue
    ukb=$(uss_kb "$p")
    name=$(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null | awk '{ n = $1; sub(".*/", "", n); print n }')
    out+="$name=$((kb / 1024))/$((ukb / 1024)) "
    total=$((total + kb))
    utotal=$((utotal + ukb))
  done
  echo "${out}total=$((total / 1024))/$((utotal / 1024)) MB (PSS/USS)"
}

# Where the start's time went, from the page's own marks (ms after its navigation began,
# which is itself given as a wall-clock time): " (page at N: parsed N, shell N, overview N)".
timeline() {  # frontend log, start time in ns
  grep -o 'E2E main painted {.*}' "$1" 2>/dev/null | head -1 | sed 's/^E2E main painted //' |
    /usr/bin/python3 -c '
import json, sys
line = sys.stdin.read().strip()
if line:
    m = json.loads(line)
    marks = ", ".join("%s +%s" % (k, m.get(k)) for k in ("parsed", "shell", "overview", "painted"))
    print(" (page at %d: %s)" % (m["origin"] - int(sys.argv[1]) // 1000000, marks), end="")
' "$2"
}

make_home() {  # folder, projects, ledger lines
  local home=$1
  mkdir -p "$home/.ostrand"
  /usr/bin/python3 - "$home" "$2" "$3" <<'PY'
import json, os, sys
home, projects, lines = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
data = os.path.join(home, ".ostrand")
recs = []
for i in range(projects):
    path = os.path.join(home, "code", f"project-{i:02d}")
    os.makedirs(path, exist_ok=True)
    recs.append({"id": f"p-{i:02d}", "name": f"project-{i:02d}", "path": path,
                 "addedAt": "2025-01-01T00:00:00Z", "agents": [], "executorAgent": "",
                 "alias": "", "note": "", "allowContainer": False, "guardDisabled": True})
with open(os.path.join(data, "projects.json"), "w") as f:
    json.dump(recs, f)
with open(os.path.join(data, "ledger.jsonl"), "w") as f:
    for n in range(lines):
        day, sec = divmod(n, 86400 // 60)
        f.write(json.dumps({"id": f"e{n}", "type": "note" if n % 100 else "todo",
                            "timestamp": f"2025-{1 + (day // 28) % 12:02d}-{1 + day % 28:02d}T"
                                         f"{(sec * 60) // 3600 % 24:02d}:{(sec // 60) % 60:02d}:00+08:00",
                            "project": f"project-{n % max(projects, 1):02d}", "agent": "codex",
                            "summary": f"entry {n}: a line of work of ordinary length"},
                           ensure_ascii=False) + "\n")
PY
}

run_program() {  # label, home, [again: started once before]
  local label=$1 home=$2 again=${3:-} run
  for run in $(seq "$RUNS"); do
    measure "$label" "$home" "$run" "$BIN" "$again"
    [[ -n $OTHER ]] && measure "$label(other)" "$home" "$run" "$OTHER" "$again"
  done
}

# Starts the program on a home in the background; its id in STARTED.
start_program() {  # home, program, output
  env HOME="$1" XDG_RUNTIME_DIR="$1/run" XDG_CONFIG_HOME= XDG_DATA_HOME= NO_AT_BRIDGE=1 \
    "$2" >"$3" 2>&1 &
  STARTED=$!
}

# Asks the program to quit, then ends it and the web processes it started, by their ids.
stop_program() {  # id
  local tree
  tree=$(tree_of "$1")
  kill "$1" 2>/dev/null
  for _ in $(seq 50); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -9 $tree 2>/dev/null
  wait "$1" 2>/dev/null
}

measure() {  # label, home, run, program, [again]
  local label=$1 home=$2 run=$3 bin=$4 again=${5:-}
  {
    local h=$WORK/${label//[()]/_}-$run
    rm -rf "$h"
    cp -a "$home" "$h"
    mkdir -p -m 700 "$h/run"
    local log=$h/.ostrand/logs/frontend-errors.log
    if [[ -n $again ]]; then
      start_program "$h" "$bin" /dev/null
      sleep 5
      stop_program "$STARTED"
      rm -f "$log"
    fi
    local started=$(date +%s%N)
    start_program "$h" "$bin" "$h/app.log"
    local app=$STARTED
    local painted=
    for _ in $(seq 600); do
      if [[ -f $log ]] && grep -q "E2E main painted" "$log"; then painted=$(date +%s%N); break; fi
      sleep 0.02
    done
    local ms=timeout
    [[ -n $painted ]] && ms=$(((painted - started) / 1000000))
    sleep "$IDLE"
    echo "$label run $run: painted overview ${ms} ms$(timeline "$log" "$started"); idle PSS $(tree_pss "$app")"
    stop_program "$app"
    rm -rf "$h"
  }
}

run_floor() {
  [[ -x $MINIBROWSER ]] || { echo "floor: $MINIBROWSER not installed"; return; }
  local run
  for run in $(seq "$RUNS"); do
    local h=$WORK/floor-$run
    mkdir -p -m 700 "$h/run"
    env HOME="$h" XDG_RUNTIME_DIR="$h/run" NO_AT_BRIDGE=1 "$MINIBROWSER" about:blank \
      >"$h.log" 2>&1 &
    local mb=$!
    sleep $((IDLE + 3))
    echo "floor run $run: MiniBrowser about:blank idle PSS $(tree_pss "$mb")"
    local tree
    tree=$(tree_of "$mb")
    kill "$mb" 2>/dev/null
    sleep 0.5
    kill -9 $tree 2>/dev/null
    wait "$mb" 2>/dev/null
    rm -rf "$h" "$h.log"
  done
}

make_home "$WORK/empty" 0 0
make_home "$WORK/loaded" 20 100000
echo "machine load: $(cut -d' ' -f1-3 /proc/loadavg); runs: $RUNS; idle: ${IDLE}s"
run_floor
run_program empty "$WORK/empty"
run_program loaded "$WORK/loaded"
run_program loaded-again "$WORK/loaded" again
