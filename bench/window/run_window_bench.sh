#!/bin/sh
# Runs the window bench inside a private D-Bus session and keyring (the program keeps the login there) and
# a private X server. Usage: run_window_bench.sh BUILD_DIR [window_bench options]
set -eu
build="$1"
shift
here=$(cd "$(dirname "$0")" && pwd)
exec sh "$here/../../core/tests/config/secret_service/run_with_secret_service.sh" \
    xvfb-run -a -s "-screen 0 1400x900x24" "$build/bench/window/window_bench" "$@"
