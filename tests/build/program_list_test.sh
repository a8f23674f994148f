#!/usr/bin/env bash
# The program list check itself: a shadowing copy first on PATH, a program from another
# package and a missing one are each refused; links through update-alternatives and a
# merged /usr are followed to the package that owns the program.
set -euo pipefail
check=${1:?program_list.sh}
work=$(mktemp -d "${TMPDIR:-/tmp}/palimar-programs-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
mkdir "$work/bin"
printf '#!/bin/sh\nexec /usr/bin/git "$@"\n' >"$work/bin/git"
chmod +x "$work/bin/git"

expect() {  # pass|fail, message pattern, rows...
  local want=$1 pattern=$2 out rc=0
  shift 2
  printf '%s\n' "# a comment" "$@" >"$work/list.tsv"
  out=$(PATH=$work/bin:$PATH bash "$check" "$work/list.tsv" 2>&1) || rc=$?
  if [[ $want == pass ]]; then
    ((rc == 0)) || fail "refused $*: $out"
  else
    ((rc != 0)) || fail "accepted $*"
    grep -q -- "$pattern" <<<"$out" || fail "for $*: no '$pattern' in: $out"
  fi
}

# Through the alternatives (c++ -> g++ -> g++-12) and the merged /usr (dpkg knows /bin/ip).
expect pass "" $'c++\tg++\trun\tx' $'ip\tiproute2\ttest\tx' $'npm\tnone|nodejs|npm\trun\tx'
expect fail "$work/bin/git, which no package provides" $'git\tgit\trun\tx'
expect fail "belongs to openssh-client, not git" $'ssh\tgit\trun\tx'
expect fail "not on PATH" $'palimar-no-such-program\tnone\ttest\tx'
expect fail "missing" $'/nonexistent/prog\tnone\ttest\tx'
# Optional rows are documentation only; a list with no rows to check is a broken list.
expect fail "no programs" $'palimar-no-such-program\tnone\toptional\tx'
echo "program list check: ok"
