#!/usr/bin/env bash
# The tray on a panel that hosts StatusNotifierItems: a watcher of our own on a private
# session bus stands in for the panel. The program's item registers with the program's
# icon and the two menu entries, and its secondary activation (what a panel sends for a
# middle click) brings the hidden workbench back. Then on an XEmbed tray (trayer, no
# watcher): the icon's left click shows the workbench, its right button the menu.
set -u
BIN=$1
WORK=$(mktemp -d /tmp/palimar-tray-XXXXXX)
HOME_DIR=$WORK/home
RUNTIME=$WORK/run
mkdir -p "$HOME_DIR/.ostrand" "$RUNTIME"
chmod 700 "$RUNTIME"
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/suite_lib.sh"

start_display
dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$WORK/bus" >"$WORK/bus.log" 2>&1 &
pids+=($!)
wait_for 10 test -s "$WORK/bus" || { echo "FAIL - no session bus"; exit 1; }
export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$WORK/bus")
/usr/bin/python3 "$HERE/sni_watcher.py" "$WORK/items" >"$WORK/watcher.log" 2>&1 &
WATCHER=$!
pids+=($WATCHER)
wait_for 10 test -e "$WORK/items.ready" || { echo "FAIL - the watcher did not start"; exit 1; }

start_app() {
  env HOME="$HOME_DIR" XDG_RUNTIME_DIR="$RUNTIME" XDG_CONFIG_HOME= XDG_DATA_HOME= NO_AT_BRIDGE=1 \
    XDG_DATA_DIRS="$HERE/../../data:/usr/local/share:/usr/share" "$BIN" >>"$WORK/app.log" 2>&1 &
  APP=$!
  pids+=($APP)
}
start_app
on_check_failure() { echo "--- program output"; tail -20 "$WORK/app.log"; cat "$WORK/watcher.log"; }

MAIN_TITLE="Palimar · Ostrand工作台"
visible() { timeout 10 xdotool search --onlyvisible --name "^$MAIN_TITLE\$" >/dev/null 2>&1; }
check "the workbench maps" wait_for 60 visible
check "the program's item registers with the panel's watcher" wait_for 30 test -s "$WORK/items"
read -r ITEM_NAME ITEM_PATH <"$WORK/items"
item() { timeout 10 gdbus call --session --dest "$ITEM_NAME" --object-path "$ITEM_PATH" "$@"; }
prop() { item --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem "$1"; }
prop_is() { prop "$1" | grep -qF "'$2'"; }
check "the item shows the program's own icon" prop_is IconName norvane
check "the item is active" prop_is Status Active
MENU_PATH=$(prop Menu | sed -n "s/.*objectpath '\([^']*\)'.*/\1/p")
menu_labels() {
  timeout 10 gdbus call --session --dest "$ITEM_NAME" --object-path "$MENU_PATH" \
    --method com.canonical.dbusmenu.GetLayout -- 0 -1 "['label']"
}
menu_has() { local out; out=$(menu_labels); [[ $out == *"$1"* && $out == *"$2"* ]]; }
check "the menu holds 打开工作台 and 退出 Palimar" menu_has 打开工作台 "退出 Palimar"

MAIN=$(timeout 10 xdotool search --onlyvisible --name "^$MAIN_TITLE\$" | head -1)
timeout 10 wmctrl -i -c "$MAIN"
check "closing the workbench hides it" wait_for 10 bash -c "! timeout 10 xdotool search --onlyvisible --name '^$MAIN_TITLE\$' >/dev/null 2>&1"
item --method org.kde.StatusNotifierItem.SecondaryActivate 10 10 >/dev/null
check "the item's secondary activation shows the workbench again" wait_for 10 visible
check "the program is still running" kill -0 "$APP"

# The same program on a desktop whose tray is an XEmbed one (no watcher on the bus): the
# status icon's left click shows the workbench, its right button opens the menu.
stop_app() {
  kill "$APP" 2>/dev/null
  for _ in $(seq 50); do kill -0 "$APP" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$APP" 2>/dev/null
  wait "$APP" 2>/dev/null
}
stop_app
kill "$WATCHER" 2>/dev/null
wait "$WATCHER" 2>/dev/null
trayer --edge top --align left --widthtype pixel --width 120 --heighttype pixel --height 28 \
  --transparent false >"$WORK/trayer.log" 2>&1 &
pids+=($!)
sleep 1
start_app
check "the workbench maps beside an XEmbed tray" wait_for 60 visible
tray_icon() { timeout 10 xdotool search --class '^palimar-tray$' 2>/dev/null | head -1; }
docked() { [[ -n $(tray_icon) ]]; }
check "the status icon docks in the XEmbed tray" wait_for 20 docked
ICON=$(tray_icon)
sleep 1
MAIN=$(timeout 10 xdotool search --onlyvisible --name "^$MAIN_TITLE\$" | head -1)
timeout 10 wmctrl -i -c "$MAIN"
wait_for 10 bash -c "! timeout 10 xdotool search --onlyvisible --name '^$MAIN_TITLE\$' >/dev/null 2>&1"
own_windows() { timeout 10 xdotool search --onlyvisible --pid "$APP" 2>/dev/null | wc -l; }
BEFORE=$(own_windows)
timeout 10 xdotool mousemove --window "$ICON" 0 10 click 3
menu_opened() { (($(own_windows) > BEFORE)); }
check "the icon's right button opens the menu" wait_for 10 menu_opened
check "the right button leaves the workbench hidden" bash -c "! timeout 10 xdotool search --onlyvisible --name '^$MAIN_TITLE\$' >/dev/null 2>&1"
timeout 10 xdotool key Escape
sleep 0.5
timeout 10 xdotool mousemove --window "$ICON" 0 10 click 1
check "the icon's left click shows the workbench" wait_for 10 visible

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
