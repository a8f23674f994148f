#!/usr/bin/env bash
# Drives the real desktop program under its own Xvfb: both windows map with their titles
# and the size rule's geometry, the page's invoke and events work, the window process
# loads no GL driver and its web process starts with WebKit's speech voice preloaded, a
# second start hands over and exits, Ctrl+Alt+L toggles the
# widget's pin, a todo written from the widget and run from main opens xterm on a fake
# agent whose result ends it, closing main only hides it, a start from another runtime
# folder hands over to the first through the lock, the main window carries the program's
# own icon, the settings page takes every click, and quitting while a commit is held by
# its hook unmaps the windows at once and ends the process within the quit's bound.
set -u
BIN=$1
ART=$2
mkdir -p "$ART"
WORK=$(mktemp -d /tmp/palimar-desktop-XXXXXX)
HOME_DIR=$WORK/home
RUNTIME=$WORK/run
mkdir -p "$HOME_DIR" "$RUNTIME"
chmod 700 "$RUNTIME"
LOG=$HOME_DIR/.ostrand/logs/frontend-errors.log
source "$(dirname "$0")/suite_lib.sh"

# X clients get a time limit each: a busy server must not hang the suite.
XDOTOOL=$(type -P xdotool)
WMCTRL=$(type -P wmctrl)
IMPORT=$(type -P import)
XDPYINFO=$(type -P xdpyinfo)
xdotool() { timeout 10 "$XDOTOOL" "$@"; }
wmctrl() { timeout 10 "$WMCTRL" "$@"; }
import() { timeout 20 "$IMPORT" "$@"; }
xdpyinfo() { timeout 5 "$XDPYINFO" "$@"; }

start_display

# A project whose agent is a fake command-line agent: run in xterm, it writes its result
# file and exits.
PROJECT=$WORK/e2e-project
FAKE_BIN=$WORK/bin
mkdir -p "$PROJECT" "$FAKE_BIN" "$HOME_DIR/.ostrand"
cat >"$FAKE_BIN/gemini" <<AGENT
#!/bin/sh
env >"$WORK/agent-env"
mkdir -p .palimar
printf '%s' '{"status":"done","summary":"desktop e2e"}' > ".palimar/todo-\$PALIMAR_TODO_ID.json"
AGENT
chmod 755 "$FAKE_BIN/gemini"
# A repository whose pre-commit hook holds a commit for a minute (a slow test suite).
QUIT_PROJECT=$WORK/quit-project
HOOK_STARTED=$WORK/hook-started
mkdir -p "$QUIT_PROJECT"
git -C "$QUIT_PROJECT" init -q
git -C "$QUIT_PROJECT" config user.name Test
git -C "$QUIT_PROJECT" config user.email test@example.invalid
printf '#!/bin/sh\ntouch "%s"\nsleep 60\n' "$HOOK_STARTED" >"$QUIT_PROJECT/.git/hooks/pre-commit"
chmod 755 "$QUIT_PROJECT/.git/hooks/pre-commit"
echo one >"$QUIT_PROJECT/one.txt"
printf '[{"id":"p-e2e","name":"e2e-project","path":"%s","addedAt":"2025-01-01T00:00:00Z","agents":[],"executorAgent":"gemini-cli","alias":"","note":"","allowContainer":false,"guardDisabled":false},{"id":"p-quit","name":"quit-project","path":"%s","addedAt":"2025-01-01T00:00:00Z","agents":[],"executorAgent":"","alias":"","note":"","allowContainer":false,"guardDisabled":true}]\n' \
  "$PROJECT" "$QUIT_PROJECT" >"$HOME_DIR/.ostrand/projects.json"
printf '%s\n' '{"id":"q1","type":"commit_proposal","timestamp":"2025-01-01T10:00:00+08:00","project":"quit-project","agent":"codex","summary":"s","message":"feat: one","filesTouched":["one.txt"],"changeScale":{"lines":1,"files":1}}' \
  >"$HOME_DIR/.ostrand/ledger.jsonl"
TERMINAL_PATH=$FAKE_BIN:$PATH
if ! type -P xterm >/dev/null; then TERMINAL_PATH=; fi

# The source tree's data folder stands in for an installed icon theme.
ICON_DATA=$(cd "$(dirname "$0")/../../data" && pwd)
run_app() {
  env HOME="$HOME_DIR" XDG_RUNTIME_DIR="$RUNTIME" XDG_CONFIG_HOME= XDG_DATA_HOME= NO_AT_BRIDGE=1 \
    XDG_DATA_DIRS="$ICON_DATA:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}" \
    PATH="${TERMINAL_PATH:-$PATH}" "$BIN" "$@"
}
run_app >"$WORK/app.log" 2>&1 &
APP=$!
pids+=($APP)
# What explains a failed check: whether the program still runs, what it printed and what
# its pages reported last.
on_check_failure() {
  kill -0 "$APP" 2>/dev/null && echo "--- the program runs" || echo "--- the program has ended"
  echo "--- program output"; tail -15 "$WORK/app.log" 2>/dev/null
  echo "--- page reports"; grep -a 'frontend error: E2E' "$LOG" 2>/dev/null | tail -5 | cut -c1-300
}

# The mapped window of that title (a toolkit may briefly hold others of the same name).
# On a loaded machine one search can come back empty just after another found the window
# mapped (seen beside the browser suites; the window was mapped and titled when looked at
# right after), so the id is asked for until it comes, and a miss is shown with what the
# search said.
window_id() {
  local id err
  for _ in $(seq 50); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>"$WORK/search.err" | head -1)
    if [[ -n $id ]]; then echo "$id"; return; fi
    err=$(head -c 300 "$WORK/search.err")
    echo "note - no mapped window titled '$1' on this search${err:+ ($err)}" >&2
    sleep 0.2
  done
}
MAIN_TITLE="Palimar · Ostrand工作台"
WIDGET_TITLE="Palimar · 桌面组件"
for title in "$MAIN_TITLE" "$WIDGET_TITLE"; do
  wait_for 60 bash -c "timeout 10 '$XDOTOOL' search --onlyvisible --name '^$title\$' | grep -q ."
done
MAIN=$(window_id "$MAIN_TITLE")
WIDGET=$(window_id "$WIDGET_TITLE")
check "main window maps with its title" test -n "$MAIN"
check "widget window maps with its title" test -n "$WIDGET"
if [[ -z $MAIN || -z $WIDGET ]]; then
  echo "--- program output"; cat "$WORK/app.log"
fi

geometry() { xdotool getwindowgeometry "$1" | sed -n 's/.*Geometry: //p'; }
position() { xdotool getwindowgeometry "$1" | sed -n 's/.*Position: \([0-9-]*,[0-9-]*\).*/\1/p'; }
# 1920 x 1080 at scale 1: 0.92 x 1920 = 1766.4 is lowered to 1500, 0.82 x 1080 = 885.6.
# The rule sizes what the window shows; its title bar and edge come on top of that.
main_shows() {  # the page's viewport, as its test hook measures it
  (cd "$WORK" && timeout 10 env HOME="$HOME_DIR" XDG_RUNTIME_DIR="$RUNTIME" "$BIN" --e2e-rect html >/dev/null 2>&1)
  wait_for 5 bash -c "grep -a 'E2E main rect html ' '$LOG' | tail -1 | grep -q '\"vw\":$1,\"vh\":$2}'"
}
check "main window follows the size rule (shows 1500x886)" wait_for 30 main_shows 1500 886
check "widget is the 200x10 strip" test "$(geometry "$WIDGET")" = "200x10"
# The program's own icon, not a stock or missing-image one, on its windows: its teal
# ground shows in the pixels the window hands the window manager.
own_icon() {
  timeout 10 xprop -id "$1" -notype 32c _NET_WM_ICON | tr -cs '0-9' '\n' | awk '
    NF { v[n++] = $1 }
    END {
      if (n < 3) exit 1
      w = v[0]; h = v[1]; teal = 0
      for (i = 2; i < 2 + w * h && i < n; i++) {
        r = int(v[i] / 65536) % 256; g = int(v[i] / 256) % 256; b = v[i] % 256
        if (r < 64 && g >= 64 && g <= 128 && b >= 72 && b <= 144) teal++
      }
      exit !(teal * 5 > w * h)
    }'
}
check "main window carries the program's icon" own_icon "$MAIN"
check "widget sits at the top centre (860,0)" test "$(position "$WIDGET")" = "860,0"

has_log() { [[ -f $LOG ]] && grep -qF -- "$1" "$LOG"; }
check "main page's invoke round trip" wait_for 30 has_log "E2E main invoke $HOME_DIR/.ostrand/logs"
check "widget page's invoke round trip" wait_for 30 has_log "E2E widget invoke $HOME_DIR/.ostrand/logs"
# The widget's page shares the main page's web process: it is loaded once the main window
# has drawn its overview, or at the latest some seconds after the windows are built.
widget_loaded_after_main_drew() {
  wait_for 30 has_log "E2E main painted " || return 1
  local line origin overview widget
  line=$(grep -a -o 'E2E main painted {[^}]*}' "$LOG" | head -1)
  origin=$(sed -n 's/.*"origin":\([0-9]*\).*/\1/p' <<<"$line")
  overview=$(sed -n 's/.*"overview":\([0-9]*\).*/\1/p' <<<"$line")
  widget=$(grep -a -o 'E2E widget navigated [0-9]*' "$LOG" | head -1 | awk '{ print $4 }')
  echo "note - main page began at $origin, its overview at +$overview ms; the widget's page began at ${widget:-?}" >&2
  [[ -n $origin && -n $overview && -n $widget ]] &&
    { ((widget >= origin + overview)) || ((widget >= origin + 4000)); }
}
check "the widget's page loads after the main window has drawn" widget_loaded_after_main_drew
# The widget's page is related to main's: one web process holds both. ($APP is the shell
# that runs the program.)
web_processes() { for p in $(pgrep -P "$APP"); do pgrep -P "$p" -f WebKitWebProcess; done | wc -l; }
check "both pages share one web process" test "$(web_processes)" -eq 1
# The windows are painted on the CPU, so the window process itself loads no GL driver
# (the toolkit's GLX probe and WebKit's EGL display would each load Mesa's).
no_gl_driver_in() {
  [[ -n $1 && -r /proc/$1/maps ]] && ! grep -qE '/(libEGL_mesa|libGLX_mesa|swrast_dri)[^/]*$' "/proc/$1/maps"
}
check "the window process maps no GL driver" no_gl_driver_in "$(pgrep -P "$APP" | head -1)"
# WebKit's speech voice binds most of the dynamic loader's symbols at a start: the program
# links it first and its web process starts with it preloaded (where WebKit has it).
voice_first_in_web_process() {
  local app web
  app=$(pgrep -P "$APP" | head -1)
  grep -q '/libflite_cmu_time_awb\.so[^/]*$' "/proc/$app/maps" || return 0
  web=$(pgrep -P "$app" -f WebKitWebProcess | head -1)
  [[ -n $web ]] && tr '\0' '\n' <"/proc/$web/environ" | grep -qx 'LD_PRELOAD=/.*/libflite_cmu_time_awb\.so\.1'
}
check "the web process starts with the speech voice preloaded" voice_first_in_web_process
voice_first_in_program() {
  grep -q '/libflite_cmu_time_awb\.so[^/]*$' "/proc/$(pgrep -P "$APP" | head -1)/maps" || return 0
  LD_TRACE_LOADED_OBJECTS=1 "$BIN" | grep -v 'linux-vdso' | head -1 | grep -q '^[[:space:]]*libflite_cmu_time_awb\.so\.1 '
}
check "the program names the speech voice first among its libraries" voice_first_in_program
sleep 1
import -window "$MAIN" "$ART/main.png" 2>/dev/null
import -window "$WIDGET" "$ART/widget.png" 2>/dev/null
import -window root "$ART/screen.png" 2>/dev/null

# The settings page clicked through with the real pointer, resting on each section long
# enough for a tooltip to come up: a tooltip window left on screen (there is no compositor
# here) would take the next click.
(cd "$WORK" && timeout 10 env HOME="$HOME_DIR" XDG_RUNTIME_DIR="$RUNTIME" "$BIN" --e2e-settings >/dev/null 2>&1)
check "the settings page reports where its sections are" wait_for 20 has_log "E2E main settings-rects "
RECTS=$(sed -n 's/.*E2E main settings-rects \({.*}\).*/\1/p' "$LOG" | head -1)
mapfile -t ITEMS < <(jq -r '.items[] | "\(.id) \(.x) \(.y)"' <<<"$RECTS" 2>/dev/null)
clicks() { grep -cF "E2E main settings-click $1" "$LOG"; }
clicked_more() { test "$(clicks "$1")" -gt "$2"; }
# The page's coordinates start inside the window's edge, under its own title bar.
VIEW=$(grep -a 'E2E main rect html ' "$LOG" | tail -1 | grep -o '{.*}')
read -r win_w win_h < <(xdotool getwindowgeometry "$MAIN" | sed -n 's/.*Geometry: \([0-9]*\)x\([0-9]*\).*/\1 \2/p')
off_x=$(jq -r "($win_w - .vw) / 2 | floor" <<<"$VIEW")
off_y=$(jq -r "$win_h - .vh - (($win_w - .vw) / 2 | floor)" <<<"$VIEW")
lost=()
for item in "${ITEMS[@]}"; do
  read -r id x y <<<"$item"
  before=$(clicks "$id")
  xdotool mousemove --window "$MAIN" $((x + off_x)) $((y + off_y)) click 1
  wait_for 5 clicked_more "$id" "$before" || lost+=("$id")
  sleep 1.5
done
import -window root "$ART/settings.png" 2>/dev/null
check "all ten settings sections were clicked" test "${#ITEMS[@]}" -eq 10
check "no click on a settings section was lost (lost: ${lost[*]:-none})" test "${#lost[@]}" -eq 0

# A second start hands its arguments over and ends at once.
(cd "$WORK" && timeout 10 env HOME="$HOME_DIR" XDG_RUNTIME_DIR="$RUNTIME" "$BIN" --from-test >/dev/null 2>&1)
check "second start exits with 0" test $? -eq 0
check "second-instance reaches the page with args and cwd" \
  wait_for 15 has_log "second-instance [[\"$BIN\",\"--from-test\"],\"$WORK\"]"
check "first instance is still running" kill -0 "$APP"

xdotool key ctrl+alt+l
check "Ctrl+Alt+L pins the widget" wait_for 15 has_log "widget-pin-changed true"
xdotool key ctrl+alt+l
check "Ctrl+Alt+L again unpins it" wait_for 15 has_log "widget-pin-changed false"

# A todo written from the widget and run from main opens xterm on the fake agent, whose
# result file ends the todo: the pages hear "todo-done".
if [[ -n $TERMINAL_PATH ]]; then
  second_start() { (cd "$WORK" && timeout 10 env HOME="$HOME_DIR" XDG_RUNTIME_DIR="$RUNTIME" "$BIN" "$@" >/dev/null 2>&1); }
  second_start --e2e-todo p-e2e "桌面端到端待办"
  check "the widget writes the todo" wait_for 15 has_log "E2E widget todo-added "
  TODO_ID=$(sed -n 's/.*E2E widget todo-added \([^ ]*\).*/\1/p' "$LOG" | head -1)
  second_start --e2e-run "$TODO_ID"
  check "main runs it" wait_for 15 has_log "E2E main todo-run $TODO_ID"
  check "a terminal opens for the agent" \
    wait_for 20 bash -c "timeout 10 '$XDOTOOL' search --name '^Palimar · Gemini CLI\$' | grep -q ."
  check "the page receives todo-done" wait_for 40 has_log "E2E main todo-done {\"id\":\"$TODO_ID\""
  check "the result file was merged into the ledger" \
    grep -q "\"todoId\":\"$TODO_ID\"" "$HOME_DIR/.ostrand/ledger.jsonl"
  # The window layer's own painting choices are not the agent's (nor its terminal's).
  check "the agent does not inherit the window layer's settings" \
    bash -c "test -s '$WORK/agent-env' && ! grep -qE '^(WEBKIT_DISABLE_COMPOSITING_MODE|GDK_GL|__EGL_VENDOR_LIBRARY_FILENAMES|LD_PRELOAD)=' '$WORK/agent-env'"
  import -window root "$ART/todo-run.png" 2>/dev/null
else
  echo "skip - xterm is not installed: no todo run in a terminal"
fi

# The window manager's close request, as the title bar's close button sends it.
wmctrl -i -c "$MAIN"
check "closing main hides it" wait_for 10 bash -c "! timeout 10 '$XDOTOOL' search --onlyvisible --name '^$MAIN_TITLE\$' >/dev/null 2>&1"
check "closing main does not end the program" kill -0 "$APP"

# A start with a runtime folder of its own (another session's XDG_RUNTIME_DIR) still finds
# the first through the lock in the data directory, hands over and ends: two processes
# never write one data directory.
OTHER_RUNTIME=$WORK/other-runtime
mkdir -p -m 700 "$OTHER_RUNTIME"
(cd "$WORK" && timeout 10 env HOME="$HOME_DIR" XDG_RUNTIME_DIR="$OTHER_RUNTIME" NO_AT_BRIDGE=1 \
  "$BIN" >"$WORK/second.log" 2>&1)
check "a start with another runtime folder hands over and exits with 0" test $? -eq 0
check "it opened no socket of its own" test ! -e "$OTHER_RUNTIME/palimar.sock"
check "the first instance is not disturbed" kill -0 "$APP"

# Quitting while the commit waits on its hook: both windows leave the screen at once and
# the process ends within the quit's bound (3 s), though the hook is still sleeping.
second_start() { (cd "$WORK" && timeout 10 env HOME="$HOME_DIR" XDG_RUNTIME_DIR="$RUNTIME" "$BIN" "$@" >/dev/null 2>&1); }
second_start
wait_for 15 bash -c "timeout 10 '$XDOTOOL' search --onlyvisible --name '^$MAIN_TITLE\$' | grep -q ."
second_start --e2e-approve prop-q1
check "the commit is held by its hook" wait_for 20 test -e "$HOOK_STARTED"
visible() { timeout 10 "$XDOTOOL" search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }
second_start --e2e-quit
QUIT_ASKED=$(date +%s%N)
wait_for 10 bash -c "! timeout 10 '$XDOTOOL' search --onlyvisible --name '^$MAIN_TITLE\$' >/dev/null 2>&1"
UNMAPPED=$(date +%s%N)
check "quitting unmaps main at once (within 1.5 s)" test $(((UNMAPPED - QUIT_ASKED) / 1000000)) -lt 1500
check "quitting unmaps the widget as well" bash -c "! timeout 10 '$XDOTOOL' search --onlyvisible --name '^$WIDGET_TITLE\$' >/dev/null 2>&1"
wait_for 20 bash -c "! kill -0 $APP 2>/dev/null"
ENDED=$(date +%s%N)
check "the process ends within the bound, the hook still sleeping (under 6 s)" \
  test $(((ENDED - QUIT_ASKED) / 1000000)) -lt 6000
echo "     quit: unmapped after $(((UNMAPPED - QUIT_ASKED) / 1000000)) ms, ended after $(((ENDED - QUIT_ASKED) / 1000000)) ms"
check "the quit ends the process with 0" wait "$APP"

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
