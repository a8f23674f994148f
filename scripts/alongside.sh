#!/usr/bin/env bash
# Runs one command in the background, at the lowest CPU priority, while another runs in
# the foreground; waits for both and fails when either does.
#   scripts/alongside.sh LOG 'BACKGROUND COMMAND' FOREGROUND COMMAND...
# `make test` compiles the instrumented tree while the first suites run: those mostly wait
# on browsers, servers and child programs, and leave most cores idle. The background
# command's output goes to LOG and is shown once the foreground command is done, so the
# two outputs never interleave. When the foreground command fails, the background one is
# stopped: its result no longer matters and the failure is reported sooner.
set -uo pipefail
log=${1:?log file}
background=${2:?background command}
shift 2
(($#)) || { echo 'alongside.sh: no foreground command' >&2; exit 2; }

mkdir -p "$(dirname "$log")"
# Its own session, so stopping it reaches the compilers it started as well.
setsid nice -n 19 bash -c "$background" >"$log" 2>&1 </dev/null &
bg=$!
# Ctrl-C or a runner ending the job reaches only our own process group: stop the build too.
trap 'kill -TERM -- "-$bg" 2>/dev/null; wait "$bg"; exit 130' INT TERM HUP

"$@"
fg_rc=$?
if ((fg_rc != 0)); then
  kill -TERM -- "-$bg" 2>/dev/null
  wait "$bg"
  echo "alongside.sh: stopped '$background' (the foreground command failed)" >&2
  exit "$fg_rc"
fi

wait "$bg"
bg_rc=$?
echo "--- $background (output kept in $log)"
if ((bg_rc != 0)); then
  tail -n 200 "$log"
  echo "alongside.sh: '$background' failed ($bg_rc)" >&2
  exit "$bg_rc"
fi
tail -n 5 "$log"
