#!/usr/bin/env bash
# Builds the program (optimised) and runs it with the given arguments; with
# none it opens the interactive interface on the default configuration directory.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh" build run >&2
cmake -S "$top" -B "$top/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTREL_TESTS=OFF >/dev/null
cmake --build "$top/build/release" --target tessarn-trel >&2
exec "$top/build/release/tessarn-trel" "$@"
