#!/usr/bin/env bash
# Builds the program (optimised) and runs it with the given arguments; with
# none it opens the interactive interface on the default configuration directory.
# The build shows one progress line; its whole log is build/release/build.log.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh" build run >&2
quiet="$top/scripts/build-quietly.sh"
"$quiet" "$top/build/release/configure.log" -S "$top" -B "$top/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTREL_TESTS=OFF
"$quiet" "$top/build/release/build.log" --build "$top/build/release" --target tessarn-trel
exec "$top/build/release/tessarn-trel" "$@"
