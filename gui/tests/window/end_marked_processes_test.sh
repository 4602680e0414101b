#!/bin/sh
# end_marked_processes ends the processes that carry its marker and never another one, also when the id of
# a marked process that ended is given to an unrelated process while a stubborn one is waited for.
# Runs itself in a private pid namespace, where the next process id can be chosen
# (/proc/sys/kernel/ns_last_pid). Exits 77 (skipped) where such a namespace cannot be made.
set -u
here=$(cd "$(dirname "$0")" && pwd)

if [ "${IN_PRIVATE_PIDS:-}" != 1 ]; then
    if ! unshare --pid --fork --mount-proc true 2>/dev/null; then
        echo "SKIPPED: no private pid namespace here (unshare --pid needs the right to make one)"
        exit 77
    fi
    IN_PRIVATE_PIDS=1 exec unshare --pid --fork --mount-proc sh "$0" "$@"
fi

. "$here/../../../scripts/end_marked_processes.sh"

failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}
alive() { kill -0 "$1" 2>/dev/null && ! grep -qs '^State:[[:space:]]*Z' "/proc/$1/status"; }

marker="END_MARKED_TEST=$$"
export "$marker"
stubborn_pid=$(sh -c 'trap "" TERM; exec sleep 600 >/dev/null & echo $!')  # ignores SIGTERM
sleep 600 &
yielding_pid=$!
env -u END_MARKED_TEST sleep 600 &
unmarked_pid=$!
unset END_MARKED_TEST

# While the stubborn one is waited for (3 s), the yielding one ends, and its id goes to an unrelated process.
end_marked_processes "$marker" 30 &
ender=$!
wait "$yielding_pid"
# The ender starts programs of its own meanwhile, which may take the id first: then again.
for _ in $(seq 50); do
    echo $((yielding_pid - 1)) >/proc/sys/kernel/ns_last_pid
    sleep 600 &
    stranger_pid=$!
    [ "$stranger_pid" != "$yielding_pid" ] || break
    kill "$stranger_pid"
    wait "$stranger_pid"
done
[ "$stranger_pid" = "$yielding_pid" ] || fail "no unrelated process got the id $yielding_pid"
wait "$ender"

alive "$stubborn_pid" && fail "the marked process that ignores SIGTERM was not ended"
alive "$stranger_pid" || fail "the unrelated process that got the id of an ended marked one was ended"
alive "$unmarked_pid" || fail "a process without the marker was ended"

kill "$stranger_pid" "$unmarked_pid" 2>/dev/null
[ "$failures" -eq 0 ] && echo "passed"
exit "$failures"
