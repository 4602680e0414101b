#!/bin/sh
# Runs a test program inside a private D-Bus session with its own gnome-keyring, unlocked with an empty
# password (an empty line on stdin), in a scratch home: the user's keyring is never touched, and it works in CI as root with no
# session bus. Exits 77 (skipped) when the programs are not installed.
set -u
program="$1"
shift

for tool in dbus-run-session dbus-send gnome-keyring-daemon; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIPPED: $tool is not installed (Debian packages dbus and gnome-keyring)"
        exit 77
    fi
done

scratch=$(mktemp -d)
session_runtime="$scratch/run"

. "$(dirname "$0")/../../../../scripts/end_marked_processes.sh"

# Every process of the session carries the scratch runtime folder in its environment: those still there
# at the end are ended.
end_session() {
    end_marked_processes "XDG_RUNTIME_DIR=$session_runtime"
    rm -rf "$scratch"
}
trap end_session EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir -p "$scratch/home" "$scratch/data" "$scratch/config" "$session_runtime"
chmod 700 "$session_runtime"
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" \
    XDG_RUNTIME_DIR="$session_runtime" TALLOMIR_PRIVATE_KEYRING=1 TALLOMIR_KEYRING_LOG="$scratch/keyring.log"
unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL

# The keyring runs in the foreground of a background job, so its id is known, and writes to a log of its
# own. The program starts only once the keyring owns the Secret Service's name: a program that asked
# sooner would have D-Bus start a second keyring, one without the unlocked login collection.
# With TALLOMIR_KEYRING_PROMPTS=1 it starts without any keyring, so the first store must prompt to create one.
dbus-run-session -- sh -c '
    if [ "${TALLOMIR_KEYRING_PROMPTS:-}" = 1 ]; then
        gnome-keyring-daemon --start --foreground --components=secrets </dev/null >>"$TALLOMIR_KEYRING_LOG" 2>&1 &
    else
        echo | gnome-keyring-daemon --unlock --foreground --components=secrets >>"$TALLOMIR_KEYRING_LOG" 2>&1 &
    fi
    keyring=$!
    owns_name() {
        dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"
    }
    deadline=$(($(date +%s) + 40))
    until owns_name; do
        if ! kill -0 "$keyring" 2>/dev/null; then
            echo "the keyring daemon ended before it owned org.freedesktop.secrets" >&2
            exit 1
        fi
        if [ "$(date +%s)" -ge "$deadline" ]; then
            echo "the keyring daemon did not own org.freedesktop.secrets within 40 s" >&2
            exit 1
        fi
        sleep 0.1
    done
    "$0" "$@"
    status=$?
    kill "$keyring" 2>/dev/null
    exit "$status"' "$program" "$@"
status=$?
if [ "$status" -ne 0 ] && [ "$status" -ne 77 ]; then
    echo "--- the keyring daemon's output:" >&2
    cat "$TALLOMIR_KEYRING_LOG" >&2
fi
exit "$status"
