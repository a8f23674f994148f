#!/usr/bin/env bash
# scripts/alongside.sh, which `make test` uses to compile the sanitizer tree while the first
# suites run: both results count, the background output stays out of the foreground's, and
# a failed foreground stops the background command and everything it started.
set -euo pipefail
alongside=${1:?scripts/alongside.sh}
work=$(mktemp -d "${TMPDIR:-/tmp}/palimar-alongside-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

run() {  # background command, foreground command... -> sets rc and out
  local background=$1
  shift
  rc=0
  out=$(bash "$alongside" "$work/log" "$background" "$@" 2>&1) || rc=$?
}

# Each row: background, foreground, the exit status, a text the output must hold.
while IFS='|' read -r background foreground want text; do
  [[ -z $background ]] && continue
  run "$background" bash -c "$foreground"
  ((rc == want)) || fail "'$background' beside '$foreground': exit $rc, not $want: $out"
  grep -qF -- "$text" <<<"$out" || fail "'$background' beside '$foreground': no '$text' in: $out"
done <<'ROWS'
echo built; exit 0|echo suites passed|0|suites passed
echo built; exit 0|exit 0|0|built
echo half built; exit 3|echo suites passed|3|half built
echo built|echo suites failed; exit 8|8|suites failed
ROWS

# The background output never lands among the foreground's lines, only after them.
run 'echo from-background' bash -c 'sleep 0.3; echo from-foreground'
[[ $(head -n 1 <<<"$out") == from-foreground ]] || fail "background output came first: $out"
grep -qx 'from-background' "$work/log" || fail "the log does not hold the background output"

# The foreground fails: the background command and its children are stopped at once.
start=$(date +%s)
run "sleep 300 & echo \$! > '$work/child'; wait" bash -c 'sleep 0.5; exit 5'
((rc == 5)) || fail "a failed foreground gave exit $rc"
(($(date +%s) - start < 60)) || fail "the background command was waited for"
child=$(cat "$work/child")
for _ in $(seq 50); do kill -0 "$child" 2>/dev/null || break; sleep 0.1; done
! kill -0 "$child" 2>/dev/null || { kill "$child"; fail "the background command's child outlived it"; }

# A stopped `make test` (Ctrl-C, or a CI runner ending the job) signals the foreground group
# only; the background build, in a session of its own, is stopped too instead of compiling
# on unseen. (SIGTERM here: a shell's background jobs ignore SIGINT.)
rm -f "$work/child"
setsid bash "$alongside" "$work/log" "sleep 300 & echo \$! > '$work/child'; wait" sleep 300 \
  >/dev/null 2>&1 &
group=$!
for _ in $(seq 100); do [[ -s $work/child ]] && break; sleep 0.1; done
[[ -s $work/child ]] || fail "the background command did not start"
kill -TERM -- "-$group"
wait "$group" && fail "an interrupted run reported success"
child=$(cat "$work/child")
for _ in $(seq 50); do kill -0 "$child" 2>/dev/null || break; sleep 0.1; done
! kill -0 "$child" 2>/dev/null || { kill "$child"; fail "an interrupt left the background command running"; }

# The background command runs at the lowest priority, so the suites keep the CPU.
run 'ps -o ni= -p $$ > '"'$work/nice'" true
[[ $(tr -d ' ' <"$work/nice") == 19 ]] || fail "background niceness $(cat "$work/nice"), not 19"
echo "alongside: ok"
