#!/bin/sh
# Runs a command inside a private D-Bus session with an unlocked keyring of its own (files in a
# temporary folder). Without the tools the command runs as it is and the tests that
# need the keyring skip; with them, a keyring that does not start fails those tests.
set -eu
if ! command -v dbus-run-session >/dev/null 2>&1 || ! command -v gnome-keyring-daemon >/dev/null 2>&1; then
  exec "$@"
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
dbus-run-session -- sh -c '
  if printf "movrel-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; then
    export MOVREL_KEYRING_READY=1
  else
    export MOVREL_KEYRING_READY=0
  fi
  "$@"
' keyring "$@"
