#!/usr/bin/env bash
# Drives the real desktop program's page under its own Xvfb: a file dragged from another
# program onto an attachment zone arrives once; an attachment preview loads from the
# attachment protocol, which refuses files outside the store; the main window's title bar
# takes its theme's colours while the file dialog keeps the desktop's; a <select> list
# opens in the window's theme. (WebKit here plays no media, so seeking is checked against
# the test host, which answers byte ranges the same way.)
set -u
BIN=$(realpath "$1")
DRAG_SOURCE=$(realpath "$2")
ART=$3
mkdir -p "$ART"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/palimar-page-XXXXXX")
HOME_DIR=$WORK/home
RUNTIME=$WORK/run
mkdir -p "$HOME_DIR/.ostrand" "$RUNTIME"
chmod 700 "$RUNTIME"
LOG=$HOME_DIR/.ostrand/logs/frontend-errors.log
source "$(dirname "$0")/suite_lib.sh"

XDOTOOL=$(type -P xdotool)
IMPORT=$(type -P import)
xdotool() { timeout 10 "$XDOTOOL" "$@"; }
import() { timeout 20 "$IMPORT" "$@"; }

on_check_failure() {
  [[ -n ${MAIN-} ]] && echo "--- title bar $(pixel "$MAIN" 40 25), edge $(pixel "$MAIN" 0 0)"
  echo "--- page reports"; grep -a 'E2E main' "$LOG" 2>/dev/null | grep -v second-instance | tail -6
  echo "--- program output"; tail -20 "$WORK/app.log" 2>/dev/null
}

start_display 1920x1080x24 || { echo "FAIL - Xvfb did not start"; exit 1; }
sleep 0.5

# One project, so that Ctrl+K opens quick capture.
PROJECT=$WORK/page-project
mkdir -p "$PROJECT"
printf '[{"id":"p-page","name":"page-project","path":"%s","addedAt":"2025-01-01T00:00:00Z","agents":[],"executorAgent":"","alias":"","note":"","allowContainer":false,"guardDisabled":false}]\n' \
  "$PROJECT" >"$HOME_DIR/.ostrand/projects.json"

ICON_DATA=$(cd "$(dirname "$0")/../../data" && pwd)
APP_ENV=(env HOME="$HOME_DIR" XDG_RUNTIME_DIR="$RUNTIME" XDG_CONFIG_HOME= XDG_DATA_HOME= NO_AT_BRIDGE=1 \
  GTK_THEME= XDG_DATA_DIRS="$ICON_DATA:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}")
"${APP_ENV[@]}" "$BIN" >"$WORK/app.log" 2>&1 &
APP=$!
pids+=($APP)
# A probe of the page: a second start whose arguments the page's test hook reads.
probe() { (cd "$WORK" && timeout 10 "${APP_ENV[@]}" "$BIN" "$@" >/dev/null 2>&1); }
has_log() { [[ -f $LOG ]] && grep -qaF -- "$1" "$LOG"; }

MAIN_TITLE="Palimar · Ostrand工作台"
MAIN=
find_main() { MAIN=$(xdotool search --onlyvisible --name "^$MAIN_TITLE\$" 2>/dev/null | head -1); [[ -n $MAIN ]]; }
check "main window maps" wait_for 60 find_main
check "the page answers" wait_for 30 has_log "E2E main invoke "
[[ -n $MAIN ]] || exit 1

# --- a file dropped from another program on quick capture's text area
# The page's latest answer to a probe whose report starts with this text.
latest() { grep -aF -- "E2E main $1 " "$LOG" 2>/dev/null | tail -1 | sed "s/.*E2E main //"; }
count_is() {  # selector, n
  probe --e2e-count "$1"
  sleep 0.3
  [[ $(latest "count $1") == "count $1 $2" ]]
}
# Ctrl+K does nothing until the page holds its first snapshot; pressed again until it opens.
open_capture() {
  xdotool windowactivate --sync "$MAIN" 2>/dev/null
  xdotool key ctrl+k
  sleep 0.5
  count_is '[data-attach-zone="quick-capture"]' 1
}
check "Ctrl+K opens quick capture" wait_for 30 open_capture
probe --e2e-rect '[data-attach-zone="quick-capture"]'
wait_for 10 has_log 'E2E main rect [data-attach-zone="quick-capture"] {'
ZONE=$(latest 'rect [data-attach-zone="quick-capture"]' | grep -o '{.*}')
# The view sits inside the window's edge, under its title bar.
read -r win_w win_h < <(xdotool getwindowgeometry "$MAIN" | sed -n 's/.*Geometry: \([0-9]*\)x\([0-9]*\).*/\1 \2/p')
view_x() { jq -r "($win_w - .vw) / 2 | floor" <<<"$1"; }
view_y() { jq -r "$win_h - .vh - (($win_w - .vw) / 2 | floor)" <<<"$1"; }
zone_x=$(($(view_x "$ZONE") + $(jq -r '.x + (.w / 2 | floor)' <<<"$ZONE")))
zone_y=$(($(view_y "$ZONE") + $(jq -r '.y + (.h / 2 | floor)' <<<"$ZONE")))

DROPPED=$WORK/drops/drop-brief.md
mkdir -p "$WORK/drops"
printf '# dropped once\n' >"$DROPPED"
"$DRAG_SOURCE" --at 1740,120 --out "$WORK/drag.out" "$DROPPED" >"$WORK/drag.log" 2>&1 &
pids+=($!)
SOURCE=
find_source() { SOURCE=$(xdotool search --onlyvisible --name '^palimar-drag-source$' 2>/dev/null | head -1); [[ -n $SOURCE ]]; }
check "the drag source maps" wait_for 20 find_source
# Press on the source, move past the drag threshold, cross to the zone in steps (the X
# drag protocol needs motion over the target) and release there.
xdotool mousemove --window "$SOURCE" 80 80 mousedown 1
for d in 4 12 24 40; do xdotool mousemove --window "$SOURCE" $((80 - d)) 80; sleep 0.05; done
for f in 1 2 3 4 5 6 7 8; do
  xdotool mousemove --window "$MAIN" $((zone_x + (8 - f) * 40)) "$zone_y"
  sleep 0.08
done
xdotool mousemove --window "$MAIN" "$zone_x" $((zone_y + 2))
sleep 0.3
xdotool mouseup 1
dropped_as_copy() { grep -qx copy "$WORK/drag.out" 2>/dev/null; }
check "the drag ends in a drop the page accepted" wait_for 10 dropped_as_copy
stored() { find "$HOME_DIR/.ostrand/attachments" -type f -name '*drop-brief*' 2>/dev/null | wc -l; }
check "the zone shows the dropped file" wait_for 15 count_is '.attachment-chip' 1
sleep 2
check "the dropped file is shown once" count_is '.attachment-chip' 1
check "the dropped file is imported once" test "$(stored)" -eq 1
text_is() {  # selector, text
  probe --e2e-text "$1"
  sleep 0.3
  [[ $(latest "text $1") == "text $1 $2" ]]
}
check "the file's address is not typed into the text area" wait_for 5 text_is '[data-attach-zone="quick-capture"]' ''
check "the drop registers no project" test "$(jq length "$HOME_DIR/.ostrand/projects.json")" -eq 1
import -window root "$ART/drop.png" 2>/dev/null
xdotool key Escape

# --- an attachment preview, streamed from the attachment protocol (the byte ranges it
# answers are checked against the test host, which serves them the same way)
PREVIEW_DIR=$HOME_DIR/.ostrand/attachments/20260101-000000.000-0
mkdir -p "$PREVIEW_DIR"
printf '<svg xmlns="http://www.w3.org/2000/svg" width="37" height="23"><rect width="37" height="23" fill="#369"/></svg>\n' \
  >"$PREVIEW_DIR/shot.svg"
probe --e2e-image "$PREVIEW_DIR/shot.svg"
check "a preview image loads from the attachment protocol" wait_for 20 has_log "E2E main image 37x23"
probe --e2e-image "$HOME_DIR/.ostrand/projects.json"
check "a file outside the attachment store is refused" wait_for 20 has_log "E2E main image error"

# --- the main window's title bar takes its theme's colours; the file dialog keeps the
# desktop's own light look while main is dark
pixel() { import -window "$1" -crop "1x1+$2+$3" txt:- 2>/dev/null | grep -o '#[0-9A-Fa-f]\{6\}' | head -1; }
near() {  # "#rrggbb" "#rrggbb": every channel within 8 (a backdrop or blend may shade it)
  [[ -n $1 && -n $2 ]] || return 1
  local i d
  for i in 1 3 5; do
    d=$((16#${1:i:2} - 16#${2:i:2}))
    ((d >= -8 && d <= 8)) || return 1
  done
}
bar_is() { near "$(pixel "$MAIN" 40 25)" "$1" && near "$(pixel "$MAIN" 0 0)" "$2"; }
bright() {  # window, x, y: the pixel's mean channel is above 160
  local p
  p=$(pixel "$1" "$2" "$3")
  [[ -n $p ]] && (((16#${p:1:2} + 16#${p:3:2} + 16#${p:5:2}) / 3 > 160))
}
probe --e2e-theme light
check "light: the title bar and the edge take the light colours" wait_for 15 bar_is '#F4F5F7' '#DFE2E8'
import -window "$MAIN" "$ART/main-light.png" 2>/dev/null
probe --e2e-theme dark
check "dark: the title bar and the edge take the dark colours" wait_for 15 bar_is '#0D0D0D' '#2B2B2B'
import -window "$MAIN" "$ART/main-dark.png" 2>/dev/null
DIALOG=
find_dialog() { DIALOG=$(xdotool search --onlyvisible --name '^e2e-dialog$' 2>/dev/null | head -1); [[ -n $DIALOG ]]; }
probe --e2e-dialog
check "the page opens a file dialog" wait_for 15 find_dialog
if [[ -n $DIALOG ]]; then
  sleep 1
  import -window "$DIALOG" "$ART/dialog-beside-dark-main.png" 2>/dev/null
  read -r dw dh < <(xdotool getwindowgeometry "$DIALOG" | sed -n 's/.*Geometry: \([0-9]*\)x\([0-9]*\).*/\1 \2/p')
  check "the file dialog stays light while main is dark" bright "$DIALOG" $((dw / 2)) $((dh / 2))
  xdotool windowactivate --sync "$DIALOG" 2>/dev/null
  xdotool key Escape
  check "the dialog answers null when cancelled" wait_for 10 has_log "E2E main dialog null"
fi

# --- a page's <select> opens its list in the window's theme (dark here), and a choice in
# it reaches the page
probe --e2e-select
check "the page shows a <select>" wait_for 15 has_log "E2E main select {"
SEL=$(latest select | grep -o '{.*}')
if [[ -n $SEL ]]; then
  read -r sx sy sw sh < <(jq -r '"\(.x) \(.y) \(.w) \(.h)"' <<<"$SEL")
  sx=$((sx + $(view_x "$SEL"))) sy=$((sy + $(view_y "$SEL")))
  read -r mx my < <(xdotool getwindowgeometry "$MAIN" | sed -n 's/.*Position: \([0-9-]*\),\([0-9-]*\).*/\1 \2/p')
  xdotool windowactivate --sync "$MAIN" 2>/dev/null
  xdotool mousemove --window "$MAIN" $((sx + 20)) $((sy + sh / 2)) click 1
  sleep 1
  import -window root "$ART/select-open.png" 2>/dev/null
  dark_at() { local p; p=$(pixel root "$1" "$2"); [[ -n $p ]] && (((16#${p:1:2} + 16#${p:3:2} + 16#${p:5:2}) / 3 < 80)); }
  check "the list opens dark under the dark window" dark_at $((mx + sx + 30)) $((my + sy + sh + 30))
  xdotool key Down Down Return
  check "a choice in the list reaches the page" wait_for 10 has_log "E2E main select-changed"
fi

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
