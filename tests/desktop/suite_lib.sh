# What the Xvfb suites share: a pass/fail count, and the processes they started (in
# `pids`) ended in reverse order at exit — whatever does not end on TERM within 3 s is
# killed — before their work folder `WORK` is removed. A suite may define
# `on_check_failure` to print what explains a failed check.
passed=0
failed=0
pids=()

cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    local p=${pids[i]}
    kill "$p" 2>/dev/null
    for _ in $(seq 30); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$p" 2>/dev/null
    wait "$p" 2>/dev/null
  done
  rm -rf "$WORK"
}
trap cleanup EXIT

check() {  # name, command...
  local name=$1
  shift
  if "$@"; then
    echo "ok   - $name"
    passed=$((passed + 1))
  else
    echo "FAIL - $name"
    failed=$((failed + 1))
    if declare -F on_check_failure >/dev/null; then on_check_failure; fi
  fi
}

wait_for() {  # seconds, command...
  local until=$(($(date +%s) + $1))
  shift
  while (($(date +%s) < until)); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}

# Xvfb on a display it picks itself (of size $1, 1920x1080x24 by default), with openbox as
# its window manager when installed; exports DISPLAY. Its logs go into WORK.
start_display() {
  Xvfb -displayfd 3 -screen 0 "${1:-1920x1080x24}" -nolisten tcp 3>"$WORK/display" >"$WORK/xvfb.log" 2>&1 &
  pids+=($!)
  wait_for 15 test -s "$WORK/display" || { echo "FAIL - Xvfb did not start"; exit 1; }
  export DISPLAY=:$(head -1 "$WORK/display")
  if type -P openbox >/dev/null; then
    openbox >"$WORK/openbox.log" 2>&1 &
    pids+=($!)
    sleep 0.5
  fi
}
