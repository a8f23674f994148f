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

# Building and running the program.
PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  nlohmann-json3-dev libicu-dev libre2-dev libsqlite3-dev libssl-dev zlib1g-dev
  libboost-dev libcurl4-openssl-dev libqrencode-dev
  libglib2.0-dev libsecret-1-dev libatspi2.0-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libnotify-dev libkeybinder-3.0-dev
  fonts-noto-cjk
  bubblewrap openssh-client
  nodejs npm
)
NPM_DIRS=(web)

# The tests: GoogleTest and Google Benchmark, the browser and X stack of the page and
# desktop suites, nginx for the gateway benchmark, sshd for the tunnel's suite, clang with its sanitizer and libFuzzer
# runtimes for the fuzz build (16: clang 14 lacks what libstdc++ 12's <source_location>
# needs).
TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev
  tzdata xvfb xauth x11-utils xdotool wmctrl openbox imagemagick chromium
  dbus-bin dbus-daemon at-spi2-core gnome-keyring ripgrep python3-cryptography zbar-tools
  nginx-light fd-find openssh-server tmux xterm
  clang-16 libclang-rt-16-dev ccache
)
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
