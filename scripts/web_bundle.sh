#!/usr/bin/env bash
# Builds the web page once per content of its sources, for every build tree of the
# checkout: the output is kept under web/node_modules/.palimar-bundles/<hash of the
# sources>, and a second tree (sanitizer, fuzz) copies it instead of running Vite again.
# Trees that build at the same time wait for one another here (Vite refuses a second
# build of one project while the first runs). Usage: web_bundle.sh <npm> <out dir>
set -euo pipefail
npm=${1:?npm}
out=${2:?output folder}
cd "$(dirname "$0")/../web"
[[ -d node_modules ]] || { echo 'web/node_modules is missing: run ./scripts/deps.sh first' >&2; exit 1; }

# Every file of web/ (node_modules stands in through the lock file): a change anywhere
# there, tests included, makes a new bundle rather than risk a stale one.
hash=$(find . -path ./node_modules -prune -o -type f -print | LC_ALL=C sort |
  while read -r f; do printf '%s\0' "$f"; cat "$f"; done | sha256sum | cut -c1-32)

cache=node_modules/.palimar-bundles
mkdir -p "$cache"
exec 9>"$cache/lock"
flock 9
if [[ ! -f $cache/$hash/.complete ]]; then
  rm -rf "${cache:?}/${hash:?}"
  "$npm" run build --silent -- --outDir "$PWD/$cache/$hash" --emptyOutDir
  touch "$cache/$hash/.complete"
  # Older bundles are of sources that changed since; keep the newest few.
  find "$cache" -mindepth 1 -maxdepth 1 -type d -printf '%T@ %p\n' | sort -rn | tail -n +5 |
    cut -d' ' -f2- | xargs -r rm -rf
fi
rm -rf "$out"
mkdir -p "$out"
cp -a "$cache/$hash/." "$out/"
rm -f "$out/.complete"
