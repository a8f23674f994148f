#!/usr/bin/env bash
# CPU seconds and object size of a few of the heaviest files under each way of building
# the instrumented tree, so a change of its flags is measured rather than guessed.
#   bench/instrumented_compile.sh BUILD_DIR [JOBS] [VARIANT...]   (default: every variant)
# BUILD_DIR is a clang tree configured as `make test-asan` does (its compile_commands.json
# gives the include paths); nothing in it is written. ccache is not involved.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?build dir with compile_commands.json}
jobs=${2:-3}
shift 2 || shift $#
db=$build/compile_commands.json
[[ -f $db ]] || { echo "no $db: configure the tree first" >&2; exit 1; }

files=(src/companion/relay_client_tls.cpp tools/uihost/bridge_server.cpp
       tests/gateway/fake_upstream.cpp tests/chat/resident_turn_test.cpp
       src/work/todos.cpp tests/store/ledger_test.cpp)
# name|compiler|flags that replace the tree's own optimisation, debug and sanitizer flags
variants=(
  "gcc-O2-g|g++|-O2 -g -fsanitize=address,undefined"
  "clang-O2-g-cov|clang++-16|-O2 -g -fsanitize=fuzzer-no-link -fsanitize=address,undefined"
  "clang-O2-lines-cov|clang++-16|-O2 -gline-tables-only -fsanitize=fuzzer-no-link -fsanitize=address,undefined"
  "clang-O1-lines-cov|clang++-16|-O1 -gline-tables-only -fsanitize=fuzzer-no-link -fsanitize=address,undefined"
  "clang-O1-lines|clang++-16|-O1 -gline-tables-only -fsanitize=address,undefined"
)
if (($#)); then
  chosen=()
  for v in "${variants[@]}"; do
    for want in "$@"; do [[ ${v%%|*} == "$want" ]] && chosen+=("$v"); done
  done
  variants=("${chosen[@]}")
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

command_of() {
  python3 - "$db" "$PWD/$1" <<'PY'
import json, shlex, sys
for e in json.load(open(sys.argv[1])):
    if e["file"] == sys.argv[2]:
        args = shlex.split(e["command"])[1:]
        drop = {"-O0", "-O1", "-O2", "-O3", "-g", "-gline-tables-only", "-g1"}
        keep, skip = [], False
        for a in args:
            if skip: skip = False; continue
            if a == "-o": skip = True; continue
            if a in drop or a.startswith("-fsanitize="): continue
            keep.append(a)
        print(shlex.join(keep)); break
PY
}

jobs_file=$out/jobs
for v in "${variants[@]}"; do
  IFS='|' read -r name cxx flags <<<"$v"
  for f in "${files[@]}"; do
    args=$(command_of "$f")
    [[ -n $args ]] || { echo "$f is not in $db" >&2; exit 1; }
    obj=$out/$name-$(basename "$f").o
    printf '%s\n' "cd '$build' && /usr/bin/time -f '$name $f %U %S %M' -a -o '$out/times' $cxx $flags $args -o '$obj' 2>>'$out/errors' && stat -c '$name $f size %s' '$obj' >> '$out/sizes'" >> "$jobs_file"
  done
done
# A compile that fails (or is killed for memory) is reported, not counted.
xargs -P "$jobs" -d '\n' -I{} bash -c '{}' < "$jobs_file" || true
{ grep -h 'error\|Killed' "$out/errors" 2>/dev/null || true; } | head -n 5

echo "variant              cpu_s   peak_MB  objects_MB  (${#files[@]} files; a failed one is missing)"
for v in "${variants[@]}"; do
  name=${v%%|*}
  awk -v n="$name" '$1==n && NF==5{cpu+=$3+$4; if($5>mx)mx=$5} END{printf "%-20s %7.1f %8.0f", n, cpu, mx/1024}' "$out/times"
  awk -v n="$name" '$1==n{s+=$4} END{printf " %10.1f\n", s/1048576}' "$out/sizes"
done
