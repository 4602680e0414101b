# Sourced by the test scripts that run a program inside a private D-Bus session.
# A daemon that outlives the session (one the bus started in the program's last moment, a keyring) keeps the
# caller's output pipe open, and ctest waits for that pipe's end. Every process of the session carries a
# marker in its environment; end_marked_processes ends those still there, and no other process:
# - a process is signalled only while it still carries the marker and is still the process the scan found
#   (the same start time under its id), never one that got the id of a process that has ended;
# - this shell and the scan's own programs are never signalled;
# - a process that is starting a program shows an empty environment for that moment, so one scan can miss
#   it: the scan is repeated until two in a row, a little apart, find nothing.

# (Functions keep their variables local: the scripts that source this have variables of their own.)

# Reads /proc/$1/stat into stat_start (clock ticks after boot). False once the process is gone
# or a zombie, which holds no files any more.
read_stat() {
    local stat
    { IFS= read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
    # The fields after the program's name, which may itself hold spaces and brackets.
    # shellcheck disable=SC2086
    set -- ${stat##*) }
    [ "$1" != Z ] || return 1
    shift 19
    stat_start=$1
}

# True while process $1 is the one that started at $2 and carries the marker $3.
still_marked() {
    read_stat "$1" && [ "$stat_start" = "$2" ] && grep -qzxF "$3" "/proc/$1/environ" 2>/dev/null
}

# "pid:start" of each live process that carries the marker $1, but this shell. The scan's programs run
# without the marker, and the subshells around them have ended before the list is made.
scan_marked() {
    local name=${1%%=*} pid
    for pid in $(env -u "$name" grep -lzxF "$1" /proc/[0-9]*/environ 2>/dev/null |
        env -u "$name" sed -n 's|^/proc/\([0-9]*\)/environ$|\1|p'); do
        [ "$pid" != "$$" ] && read_stat "$pid" && echo "$pid:$stat_start"
    done
}

# Sends signal $1 to each "pid:start" after $3 that still carries the marker $2.
signal_marked() {
    local signal=$1 marker=$2 entry
    shift 2
    for entry in "$@"; do
        still_marked "${entry%%:*}" "${entry#*:}" "$marker" && kill "-$signal" "${entry%%:*}" 2>/dev/null
    done
    return 0
}

# $1: the marker, one NAME=VALUE entry of the environment. $2: how long a process may take to end after
# SIGTERM before it gets SIGKILL, in tenths of a second (default 100).
end_marked_processes() {
    local marker=$1 patience=${2:-100} quiet_scans=0 rounds=0 found alive entry tenths
    while [ "$quiet_scans" -lt 2 ] && [ "$rounds" -lt 20 ]; do
        rounds=$((rounds + 1))
        found=$(scan_marked "$marker")
        if [ -z "$found" ]; then
            quiet_scans=$((quiet_scans + 1))
            sleep 0.1
            continue
        fi
        quiet_scans=0
        # shellcheck disable=SC2086
        signal_marked TERM "$marker" $found
        tenths=0
        while :; do
            alive=""
            for entry in $found; do
                still_marked "${entry%%:*}" "${entry#*:}" "$marker" && alive="$alive $entry"
            done
            [ -n "$alive" ] && [ "$tenths" -lt "$patience" ] || break
            tenths=$((tenths + 1))
            sleep 0.1
        done
        # shellcheck disable=SC2086
        [ -z "$alive" ] || signal_marked KILL "$marker" $alive
    done
    return 0
}
