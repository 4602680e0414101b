# Sourced by the test scripts that run a program inside a private D-Bus session.
# A daemon that outlives the session (one the bus started in the program's last moment, a keyring) keeps the
# caller's output pipe open, and ctest waits for that pipe's end. Every process of the session carries a
# marker in its environment; end_marked_processes ends those still there, by their ids.
# $1: the marker, one NAME=VALUE entry of the environment.
end_marked_processes() {
    left=$(grep -lzxF "$1" /proc/[0-9]*/environ 2>/dev/null |
        sed -n 's|^/proc/\([0-9]*\)/environ$|\1|p' | tr '\n' ' ')
    [ -n "$left" ] || return 0
    # shellcheck disable=SC2086
    kill $left 2>/dev/null
    for _ in $(seq 100); do
        alive=""
        for pid in $left; do
            # A zombie holds no files any more.
            grep -qs '^State:[[:space:]]*[^Z]' "/proc/$pid/status" && alive="$alive $pid"
        done
        [ -z "$alive" ] && return 0
        sleep 0.1
    done
    # shellcheck disable=SC2086
    kill -KILL $alive 2>/dev/null
    return 0
}
