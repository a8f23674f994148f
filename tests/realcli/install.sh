#!/usr/bin/env bash
# install.sh DEST: installs the agents' own command-line programs pinned by the lock file
# beside this script into DEST (a folder of the build tree) and links them as DEST/bin/
# {claude,codex,opencode}, the layout of an npm global prefix. Runs npm again only when
# the lock file is newer than the last install; concurrent callers wait for one install.
# (npm install, not npm ci: the lock leaves out platform packages that npm resolves per
# machine, which npm ci refuses.)
# Prints one line saying why and exits non-zero when the programs cannot be installed.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dest=${1:?usage: install.sh DEST}
mkdir -p "$dest" || { echo "cannot create $dest"; exit 1; }
command -v npm >/dev/null || { echo "npm is not installed"; exit 1; }
command -v flock >/dev/null || { echo "flock is not installed"; exit 1; }

exec 9>"$dest/.install-lock"
flock 9
stamp=$dest/node_modules/.palimar-ci-stamp
if [[ ! -f $stamp || $here/package-lock.json -nt $stamp ]]; then
  cp "$here/package.json" "$here/package-lock.json" "$dest/" || { echo "cannot copy the lock file"; exit 1; }
  if ! log=$(cd "$dest" && timeout 600 npm install --no-save --no-audit --no-fund --loglevel=error 2>&1); then
    echo "npm install failed: $(printf '%s' "$log" | tail -n 3 | tr '\n' ' ')"
    exit 1
  fi
  touch "$stamp"
fi
mkdir -p "$dest/bin"
for name in claude codex opencode; do
  [[ -e $dest/node_modules/.bin/$name ]] || { echo "the $name program is missing after the install"; exit 1; }
  ln -sfn "../node_modules/.bin/$name" "$dest/bin/$name"
done
for name in claude codex opencode; do
  if ! "$dest/bin/$name" --version >/dev/null 2>&1; then
    echo "$name does not run on this machine"
    exit 1
  fi
done
exit 0
