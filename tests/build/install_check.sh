#!/usr/bin/env bash
# `cmake --install` into a temp prefix gives a program that runs from there on its own:
# the program, the helpers beside it, the desktop entry and the icon it names, nothing
# test-only.
set -euo pipefail
bin=${1:?binary dir}
prefix=$(mktemp -d "${TMPDIR:-/tmp}/palimar-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$bin" --prefix "$prefix" >"$prefix.log" 2>&1 || { cat "$prefix.log"; fail "install failed"; }
rm -f "$prefix.log"

files=$(cd "$prefix" && find . -type f | sort)
expected=$'./bin/norvane\n./bin/palimar-guard\n./bin/palimar-ide-input\n./share/applications/norvane.desktop\n./share/icons/hicolor/scalable/apps/norvane.svg'
[[ $files == "$expected" ]] || fail "installed files differ: $files"
for program in norvane palimar-guard palimar-ide-input; do
  [[ -x $prefix/bin/$program ]] || fail "$program is not executable"
done

entry=$prefix/share/applications/norvane.desktop
for line in '[Desktop Entry]' 'Type=Application' 'Name=Palimar' 'Exec=norvane' 'Icon=norvane'; do
  grep -qxF "$line" "$entry" || fail "desktop entry lacks $line"
done
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$entry"; fi
# The icon the entry names is an image: the tray and the windows show it.
icon=$prefix/share/icons/hicolor/scalable/apps/norvane.svg
grep -q '<svg' "$icon" || fail "the icon is not an SVG image"
if command -v rsvg-convert >/dev/null; then
  rsvg-convert -w 48 "$icon" -o "$prefix/icon.png" || fail "the icon does not draw"
  rm -f "$prefix/icon.png"
fi

if ldd "$prefix/bin/norvane" "$prefix/bin/palimar-guard" "$prefix/bin/palimar-ide-input" | grep -q 'not found'; then
  fail "unresolved libraries"
fi

# The installed program's command-line mode, on a profile and a folder of its own.
mkdir -p "$prefix/home" "$prefix/tmp" "$prefix/folder"
rc=0
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$prefix/home" TMPDIR="$prefix/tmp" \
  "$prefix/bin/norvane" --push-project "$prefix/folder" || rc=$?
[[ $rc == 1 ]] || fail "push mode exit $rc, expected 1 for an unregistered folder"
result=$(cat "$prefix/tmp/palimar-push-result.txt" 2>/dev/null || true)
[[ $result == "ERROR: 该目录未登记为 Palimar 项目" ]] || fail "push mode answered: $result"

# The guard the program installs into agents' hooks answers from beside it.
answer=$(printf '%s' '{"tool_name":"Bash","tool_input":{"command":"git push"}}' |
  env HOME="$prefix/home" "$prefix/bin/palimar-guard" bash) || fail "the guard failed"
grep -q '"permissionDecision":"deny"' <<<"$answer" || fail "the guard answered: $answer"
# The IDE input helper speaks its protocol from there too (a blank text needs no desktop).
: >"$prefix/tmp/blank.txt"
rc=0
answer=$(env -u DISPLAY "$prefix/bin/palimar-ide-input" --text-file "$prefix/tmp/blank.txt" \
  --proc-name Cursor) || rc=$?
[[ $rc == 2 && $answer == "RESULT=NO_TEXT" ]] || fail "the IDE input helper answered $rc: $answer"
echo "install: ok"
