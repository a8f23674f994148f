#!/usr/bin/env bash
# Every program of scripts/programs.tsv that the build, the program or the suites need is
# here and came from its listed package: a copy from elsewhere (a shim first on PATH, a
# hand-built binary in /usr/local) passes on the machine that has it and fails on a fresh
# one, so it fails here instead. Optional rows are not checked.
set -uo pipefail
list=${1:?program list}
fail=0
bad() { echo "FAIL: $*" >&2; fail=1; }

# dpkg records a merged-/usr system's programs under /bin, /sbin and /lib as well.
owners() {  # path -> the packages dpkg names for it, one a line
  local p=$1 alias=
  case $p in /usr/bin/* | /usr/sbin/* | /usr/lib/*) alias=${p#/usr} ;; esac
  { dpkg-query -S "$p" 2>/dev/null; [[ -n $alias ]] && dpkg-query -S "$alias" 2>/dev/null; } |
    grep -v '^diversion ' | sed 's/: .*//' | tr ',' '\n' | sed 's/^ *//; s/:.*//'
}

# The path and every link it goes through (update-alternatives adds two).
chain() {
  local p=$1 n=0 next
  echo "$p"
  while [[ -L $p ]] && ((n++ < 16)); do
    next=$(readlink "$p")
    [[ $next == /* ]] || next=$(dirname "$p")/$next
    p=$(realpath -s "$next")
    echo "$p"
  done
  realpath "$1"
}

rows=0
while IFS=$'\t' read -r program packages need _; do
  [[ -z $program || $program == \#* ]] && continue
  [[ $need == run || $need == test ]] || continue
  rows=$((rows + 1))
  if [[ $program == /* ]]; then
    path=$program
    [[ -x $path ]] || { bad "$program ($packages) is missing"; continue; }
  else
    path=$(type -P "$program") || { bad "$program ($packages) is not on PATH"; continue; }
  fi
  found=
  while read -r link; do
    while read -r owner; do
      IFS='|' read -ra wanted <<<"$packages"
      for w in "${wanted[@]}"; do [[ $owner == "$w" ]] && found=$owner; done
    done < <(owners "$link")
  done < <(chain "$path" | awk '!seen[$0]++')
  if [[ -z $found ]]; then
    real=$(realpath "$path")
    what=$(owners "$real" | paste -sd, -)
    bad "$program is $path${real:+ -> $real}, which ${what:+belongs to $what, not $packages}${what:-no package provides (expected $packages)}"
  fi
done <"$list"

((rows > 0)) || bad "no programs read from $list"
((fail)) && exit 1
echo "program list: $rows programs, each from its package"
