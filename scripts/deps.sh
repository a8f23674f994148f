#!/usr/bin/env bash
# Installs what building and running need; with --test also what the tests, the
# sanitizer and fuzz builds and the benchmarks need. Safe to run again: it only installs
# what is missing, and only runs `npm ci` when the lock file changed.
set -euo pipefail
cd "$(dirname "$0")/.."

with_tests=0
for arg in "$@"; do
  case $arg in
    --test) with_tests=1 ;;
    *) echo "usage: $0 [--test]" >&2; exit 2 ;;
  esac
done

# The programs the build, the program and the suites start, each with its package, are
# listed in scripts/programs.tsv; this reads the packages from there. What follows here are
# the packages that bring no program of their own: libraries and headers, fonts, data.
read_programs() {  # need -> the packages of that list's rows, one a line
  awk -F'\t' -v need="$1" '!/^#/ && NF >= 3 && $3 == need { split($2, alt, "|"); print alt[1] }' \
    scripts/programs.tsv | sort -u
}

# Building and running the program.
PACKAGES=(
  build-essential
  nlohmann-json3-dev libicu-dev libre2-dev libsqlite3-dev libssl-dev zlib1g-dev
  libboost-dev libcurl4-openssl-dev libqrencode-dev
  libglib2.0-dev libsecret-1-dev libatspi2.0-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libnotify-dev libkeybinder-3.0-dev
  fonts-noto-cjk
)
mapfile -t -O ${#PACKAGES[@]} PACKAGES < <(read_programs run)
NPM_DIRS=(web)

# The tests: GoogleTest and Google Benchmark, the zone data, Python's cryptography for the
# phone simulator and clang 16's sanitizer and libFuzzer runtimes for the sanitizer tree (16:
# clang 14 lacks what libstdc++ 12's <source_location> needs), and Python's GObject
# bindings for the tray suite's stand-in panel watcher.
TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev
  tzdata python3-cryptography libclang-rt-16-dev python3-gi
)
mapfile -t -O ${#TEST_PACKAGES[@]} TEST_PACKAGES < <(read_programs test)
TEST_NPM_DIRS=(tests/e2e tests/sdk)

if ((with_tests)); then
  PACKAGES+=("${TEST_PACKAGES[@]}")
  NPM_DIRS+=("${TEST_NPM_DIRS[@]}")
fi

missing=()
for p in "${PACKAGES[@]}"; do
  # node and npm may come from outside Debian's packages; accept a working one.
  if [[ $p == nodejs ]] && command -v node >/dev/null; then continue; fi
  if [[ $p == npm ]] && command -v npm >/dev/null; then continue; fi
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ $status == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]})); then
  SUDO=()
  if [[ $(id -u) -ne 0 ]]; then SUDO=(sudo); fi
  echo "deps: installing ${missing[*]}"
  "${SUDO[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The packages of the page (and of the test drivers): reinstalled only when the lock
# file is newer than the last install.
for dir in "${NPM_DIRS[@]}"; do
  if [[ -f $dir/package.json ]]; then
    stamp=$dir/node_modules/.palimar-ci-stamp
    if [[ ! -f $stamp || $dir/package-lock.json -nt $stamp ]]; then
      (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
      touch "$stamp"
    fi
  fi
done
