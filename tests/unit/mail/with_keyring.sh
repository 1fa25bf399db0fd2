#!/usr/bin/env bash
# Runs a test binary under a private D-Bus session with its own gnome-keyring daemon (an
# unlocked login keyring in a temporary home), and stops the daemon afterwards.
set -euo pipefail
if [ "${1:-}" != "--inner" ]; then
  command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null || {
    echo "with_keyring.sh: dbus-run-session or gnome-keyring-daemon missing; running without a keyring"
    exec "$@"
  }
  exec dbus-run-session -- "$0" --inner "$@"
fi
shift
tmp=$(mktemp -d)
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
printf 'test' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
daemon=$!
trap 'kill "$daemon" 2>/dev/null || true; wait "$daemon" 2>/dev/null || true; rm -rf "$tmp"' EXIT
for _ in $(seq 50); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true && break
  sleep 0.1
done
mkdir -p "$tmp/case"
BT_TEST_KEYRING="$tmp/case" BT_TEST_KEYRING_PID="$daemon" "$@"
