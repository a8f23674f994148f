#!/usr/bin/env bash
# Runs the fuzz targets of a fuzz build for a bounded time each, several at once.
#   scripts/fuzz.sh BUILD_DIR SECONDS JOBS [NAME...]    (NAME: fuzz/<NAME>.cpp; default all)
# Each target starts from its seed corpus (fuzz/corpus/<NAME>, never written to) and keeps
# what it finds in BUILD_DIR/fuzz-corpus/<NAME>; a crashing input is saved as
# BUILD_DIR/fuzz-artifacts/<NAME>/crash-* and makes the run fail. Replay one with
#   BUILD_DIR/fuzz_<NAME> BUILD_DIR/fuzz-artifacts/<NAME>/crash-...
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:?build dir}
seconds=${2:?seconds}
jobs=${3:-1}
shift 3 || shift $#

names=("$@")
if ((${#names[@]} == 0)); then
  for f in fuzz/*.cpp; do names+=("$(basename "$f" .cpp)"); done
fi

run_one() {
  local build=$1 seconds=$2 name=$3
  local work=$build/fuzz-corpus/$name artifacts=$build/fuzz-artifacts/$name
  mkdir -p "$work" "$artifacts"
  if ! "$build/fuzz_$name" "$work" "fuzz/corpus/$name" -max_total_time="$seconds" \
      -artifact_prefix="$artifacts/" -print_final_stats=1 >"$artifacts/log.txt" 2>&1; then
    echo "fuzz: $name FAILED (see $artifacts/log.txt)"
    tail -n 40 "$artifacts/log.txt"
    return 1
  fi
  echo "fuzz: $name ok ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$artifacts/log.txt" | grep -o '[0-9]*$') runs in ${seconds}s)"
}
if [[ -z ${ASAN_SYMBOLIZER_PATH:-} ]]; then
  ASAN_SYMBOLIZER_PATH=$(command -v llvm-symbolizer-16 || command -v llvm-symbolizer || true)
  export ASAN_SYMBOLIZER_PATH
fi
export -f run_one

for name in "${names[@]}"; do
  [[ -x $build/fuzz_$name ]] || { echo "fuzz: no target $build/fuzz_$name" >&2; exit 2; }
done
printf '%s\n' "${names[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ "$build" "$seconds" {}
