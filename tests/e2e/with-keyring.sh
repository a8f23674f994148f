#!/bin/sh
# Runs the command inside a private session bus with a fresh, unlocked keyring whose files
# live in a temp folder, so a suite that stores secrets never touches a real keyring.
command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null || {
  echo "SKIP: dbus-run-session and gnome-keyring are needed"
  exit 77
}
tmp=$(mktemp -d)
XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" dbus-run-session -- sh -c \
  'printf palimar-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; exec "$@"' \
  sh "$@"
status=$?
rm -rf "$tmp"
exit $status
