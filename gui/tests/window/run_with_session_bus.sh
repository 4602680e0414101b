#!/bin/sh
# Runs a window test that is a GTK program itself inside a session bus of its own, which ends with it. What
# the bus started (the accessibility bus and its registry) need not: a registry started in the test's last
# moment stays, holding ctest's output pipe. Whatever of the session is left when the test ends is ended here.
set -u
. "$(dirname "$0")/../../../scripts/end_marked_processes.sh"

marker="TALLOMIR_TEST_SESSION=$$.$(date +%s%N)"
export "$marker"
trap 'end_marked_processes "$marker"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if command -v dbus-run-session >/dev/null 2>&1; then
    dbus-run-session -- "$@"
else
    "$@"
fi
exit $?
