#!/usr/bin/env bash
# Drives the IDE input helper against a stand-in IDE (a GTK window with an "Ask AI" entry)
# on a display and accessibility bus of its own: Xvfb, a private D-Bus session and the
# AT-SPI bus launcher. Nothing here touches the user's desktop or session bus.
set -u
if [[ ${1-} != --in-session ]]; then
  exec dbus-run-session -- bash "$0" --in-session "$@"
fi
shift
HELPER=$1
WINDOW=$2
WORK=$(mktemp -d "${TMPDIR:-/tmp}/palimar-ide-input-XXXXXX")
export HOME=$WORK/home XDG_RUNTIME_DIR=$WORK/run GSETTINGS_BACKEND=memory
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset NO_AT_BRIDGE
source "$(dirname "$0")/suite_lib.sh"

on_check_failure() {
  echo "--- helper output"; cat "$WORK/helper.out" 2>/dev/null
  echo "--- helper errors"; cat "$WORK/helper.err" 2>/dev/null
  echo "--- window record"; cat "$WORK/record" 2>/dev/null
}

start_display 1280x1024x24
LAUNCHER=
for p in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher; do
  [[ -x $p ]] && LAUNCHER=$p && break
done
[[ -n $LAUNCHER ]] || { echo "FAIL - at-spi-bus-launcher not found (at-spi2-core)"; exit 1; }
"$LAUNCHER" --launch-immediately >"$WORK/a11y.log" 2>&1 &
pids+=($!)
wait_for 15 bash -c 'dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1' ||
  { echo "FAIL - the accessibility bus did not start"; exit 1; }

TEXT='修复登录页 fix the "login" page $(id) \ ok'
printf '%s' "$TEXT" >"$WORK/task.txt"

WIN_PID=
start_window() {  # args for the stand-in window
  rm -f "$WORK/ready" "$WORK/record"
  "$WINDOW" --out "$WORK/record" --ready "$WORK/ready" "$@" >"$WORK/window.log" 2>&1 &
  WIN_PID=$!
  pids+=($WIN_PID)
  wait_for 20 test -e "$WORK/ready" || echo "stand-in window did not come up"
  sleep 0.5
}
stop_window() {
  kill "$WIN_PID" 2>/dev/null
  wait "$WIN_PID" 2>/dev/null
}
CODE=
helper() {
  timeout 60 "$HELPER" --text-file "$WORK/task.txt" "$@" >"$WORK/helper.out" 2>"$WORK/helper.err"
  CODE=$?
}
result_is() { grep -qx "RESULT=$1" "$WORK/helper.out" && [[ $(grep -c '^RESULT=' "$WORK/helper.out") -eq 1 ]]; }
stages_are() { [[ $(sed -n 's/^STAGE=//p' "$WORK/helper.out" | tr '\n' ' ') == "$1" ]]; }
recorded() { [[ -f $WORK/record ]] && grep -qxF -- "$1" "$WORK/record"; }
nothing_recorded() { [[ ! -s $WORK/record ]]; }

start_window --mode confirm --title alpha
helper --pid "$WIN_PID"
check "an emptied chat box after Enter is confirmed" result_is UIA_CONFIRMED
check "confirmed run exits 0" test "$CODE" -eq 0
check "confirmed run reports every stage in order" stages_are "WINDOW LOCATED WRITTEN SENT "
check "the text reached the chat entry, not the wider code view" recorded "alpha|Ask AI|$TEXT"
stop_window

start_window --mode confirm --title alpha
helper --pid "$WIN_PID" --paste clipboard
check "a clipboard paste with Ctrl+V is confirmed" result_is UIA_CONFIRMED
check "the pasted text arrived whole" recorded "alpha|Ask AI|$TEXT"
stop_window

start_window --mode keep --title alpha
helper --proc-name "$(basename "$WINDOW")"
check "a box still holding text after Enter is only sent (found by process name)" result_is UIA_SENT
check "sent run exits 0" test "$CODE" -eq 0
check "the kept text was delivered" recorded "alpha|Ask AI|$TEXT"
stop_window

start_window --mode confirm --title alpha --title "beta project"
helper --pid "$WIN_PID" --title-hint BETA
check "the title hint picks its window, ignoring case" recorded "beta project|Ask AI|$TEXT"
stop_window
start_window --mode confirm --title alpha --title "beta project"
helper --pid "$WIN_PID" --title-hint gamma
check "a hint that matches no window falls back to the first" recorded "alpha|Ask AI|$TEXT"
stop_window

start_window --mode none --title alpha
helper --pid "$WIN_PID" --timeout-ms 1500
check "a window without an editable element answers NO_EDIT" result_is NO_EDIT
check "NO_EDIT exits 3 after the window stage" bash -c "[[ $CODE -eq 3 ]]"
check "NO_EDIT reports only the window stage" stages_are "WINDOW "
stop_window

start_window --mode steal --title alpha
helper --pid "$WIN_PID"
check "focus taken away before the paste stops the hand-over" result_is FOCUS_LOST
check "focus loss exits 7" test "$CODE" -eq 7
check "no Enter reached the element that took the focus" nothing_recorded
stop_window

start_window --mode steal-late --title alpha
helper --pid "$WIN_PID"
check "focus taken away after the paste stops the hand-over before Enter" result_is FOCUS_LOST
check "the paste had landed when the focus went" stages_are "WINDOW LOCATED WRITTEN "
check "no Enter reached either entry" nothing_recorded
stop_window

start_window --mode confirm --title alpha
helper --pid "$WIN_PID" --no-send
check "--no-send leaves the text filled in" result_is UIA_FILLED
check "nothing was sent with --no-send" nothing_recorded
stop_window

sleep 300 &
SLEEPER=$!
pids+=($SLEEPER)
helper --pid "$SLEEPER"
check "a process without windows answers NO_WINDOW with exit 1" bash -c "grep -qx RESULT=NO_WINDOW '$WORK/helper.out' && [[ $CODE -eq 1 ]]"

printf ' \n\t' >"$WORK/task.txt"
helper --pid "$SLEEPER"
check "a blank text answers NO_TEXT with exit 2" bash -c "grep -qx RESULT=NO_TEXT '$WORK/helper.out' && [[ $CODE -eq 2 ]]"

echo "# ide input: $passed passed, $failed failed"
((failed == 0))
