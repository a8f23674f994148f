#!/usr/bin/env bash
# A user's plain `cmake -DCMAKE_BUILD_TYPE=Release` configure of the tree: warnings are
# not errors, no test program (nor GoogleTest) is part of it, the web build fetches no
# packages, and the build tool that GCC 12 once warned about at -O3 compiles cleanly.
# (The full Release build is checked by hand; see the README.)
set -euo pipefail
src=${1:?source dir}
work=$(mktemp -d "${TMPDIR:-/tmp}/palimar-release-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake -S "$src" -B "$work" -G Ninja -DCMAKE_BUILD_TYPE=Release >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; fail "the plain Release configure failed"; }
cache=$work/CMakeCache.txt

grep -qx 'PALIMAR_WERROR:BOOL=OFF' "$cache" || fail "warnings-as-errors is not off by default"
grep -qx 'BUILD_TESTING:BOOL=OFF' "$cache" || fail "test programs are built by default"
if grep -qiE '^(GTest_DIR|GTEST_[A-Z_]*):' "$cache"; then fail "GoogleTest was looked up"; fi
if grep -q -- '-Werror' "$work/compile_commands.json"; then fail "-Werror in a user's build"; fi
grep -q -- '-O3' "$work/compile_commands.json" || fail "the Release flags are missing"

targets=$(ninja -C "$work" -t targets all | cut -d: -f1)
grep -qx 'norvane' <<<"$targets" || fail "norvane is not a target"
for t in palimar-uihost palimar-desktop-test palimar_test_support palimar_common_tests palimar_bench; do
  if grep -qx "$t" <<<"$targets"; then fail "test-only target $t is in a user's build"; fi
done
if grep -q 'npm ci' "$work/build.ninja"; then fail "the build runs npm ci by itself"; fi

cmake --build "$work" --target embed_assets >"$work/build.log" 2>&1 ||
  { cat "$work/build.log"; fail "embed_assets does not build at -O3"; }
if grep -q 'warning:' "$work/build.log"; then cat "$work/build.log"; fail "warnings at -O3"; fi
echo "Release configure: ok"
