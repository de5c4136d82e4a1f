#!/bin/sh
# Runs a command inside the current (private) session bus with a fresh
# gnome-keyring whose login keyring is created and unlocked with a throwaway
# password, in a temporary home. Meant to be started by dbus-run-session.
# With --without-login-keyring first, the daemon starts with no keyring at
# all, as for a new user: making one needs a prompt, which cannot be shown.
set -eu
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
export XDG_DATA_HOME="$HOME/.local/share"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 0700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY
if [ "${1:-}" = --without-login-keyring ]; then
  shift
  eval "$(gnome-keyring-daemon --daemonize --components=secrets </dev/null)"
else
  eval "$(printf 'orvane-test-password' | gnome-keyring-daemon --daemonize --unlock --components=secrets)"
fi
export GNOME_KEYRING_CONTROL
# The daemon claims its bus name after it has detached: a call made before
# that would have the bus start a second, locked daemon. Wait for the name
# without asking for it.
tries=0
until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; do
  tries=$((tries + 1))
  [ "$tries" -lt 200 ] || { echo "gnome-keyring did not appear on the bus" >&2; exit 1; }
  sleep 0.05
done
"$@"
