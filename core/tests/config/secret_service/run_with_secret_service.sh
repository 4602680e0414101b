#!/bin/sh
# Runs a test program inside a private D-Bus session with its own gnome-keyring, unlocked with an empty
# password (an empty line on stdin), in a scratch home: the user's keyring is never touched, and it works in CI as root with no
# session bus. Exits 77 (skipped) when the two programs are not installed.
set -u
program="$1"
shift

for tool in dbus-run-session gnome-keyring-daemon; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIPPED: $tool is not installed (Debian packages dbus and gnome-keyring)"
        exit 77
    fi
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT INT TERM
mkdir -p "$scratch/home" "$scratch/data" "$scratch/config" "$scratch/run"
chmod 700 "$scratch/run"
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" \
    XDG_RUNTIME_DIR="$scratch/run" TALLOMIR_PRIVATE_KEYRING=1
unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL

# The keyring daemon leaves when the session bus closes at the end of dbus-run-session. With
# TALLOMIR_KEYRING_PROMPTS=1 it starts without any keyring, so the first store must prompt to create one.
dbus-run-session -- sh -c '
    if [ "${TALLOMIR_KEYRING_PROMPTS:-}" = 1 ]; then
        gnome-keyring-daemon --start --components=secrets >/dev/null || exit 1
    else
        echo | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 1
    fi
    exec "$0" "$@"' "$program" "$@"
