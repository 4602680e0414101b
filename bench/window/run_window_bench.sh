#!/bin/sh
# Runs the window bench inside a private D-Bus session and keyring (the program keeps the login there) and
# a private X server. Usage: run_window_bench.sh BUILD_DIR [window_bench options]
#
# A desktop session has its accessibility bus running before any program starts. The private session would
# start it on WebKit's first request, while the measured program opens its window (a few hundred ms that no
# user sees): it is started first, as the desktop does. WINDOW_BENCH_COLD_A11Y=1 leaves it to that request.
set -eu
build="$1"
shift
here=$(cd "$(dirname "$0")" && pwd)
exec sh "$here/../../core/tests/config/secret_service/run_with_secret_service.sh" sh -c '
    if [ "${WINDOW_BENCH_COLD_A11Y:-}" != 1 ]; then
        address=$(gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
            --method org.a11y.Bus.GetAddress | sed "s/^(.\(.*\).,)$/\1/")
        gdbus call --address "$address" --dest org.a11y.atspi.Registry --object-path /org/a11y/atspi/registry \
            --method org.freedesktop.DBus.Peer.Ping >/dev/null
    fi
    exec "$@"' sh xvfb-run -a -s "-screen 0 1400x900x24" "$build/bench/window/window_bench" "$@"
