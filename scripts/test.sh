#!/usr/bin/env bash
# Builds everything with warnings as errors under AddressSanitizer and
# UndefinedBehaviorSanitizer (the benchmarks too: they must keep building;
# they are run by hand) and runs every test, then the threaded engine tests
# under ThreadSanitizer and a short fuzz run of the parsers. The
# tests start their own peers (sshd, telnet and rlogin daemons) on 127.0.0.1
# and stop them. Each step says how long it took.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
jobs=$(nproc)
export PATH="$top/tests/standins:$PATH"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# A compiler cache where there is one (kept in its own place, outside the
# clone): a second run, or a machine that keeps the cache, compiles only
# what changed, in this clone or any other (paths are taken relative to the
# clone and the build directory's name is left out of the key).
if [ -z "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ] && command -v ccache >/dev/null; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_BASEDIR=${CCACHE_BASEDIR:-$top} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
fi
start=$SECONDS
step=$SECONDS
took() {
  echo "$1 ($((SECONDS - step)) s)"
  step=$SECONDS
}

# Builds show one progress line; each build's whole log is its build.log.
quiet="$top/scripts/build-quietly.sh"
"$quiet" "$top/build/test/configure.log" -S "$top" -B "$top/build/test" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DTREL_SANITIZE=ON -DTREL_WERROR=ON -DTREL_TESTS=ON -DTREL_BENCH=ON
"$quiet" "$top/build/test/build.log" --build "$top/build/test" -j "$jobs"
took "built under the sanitizers, with the benchmarks"
# Most tests wait on their peers, a child or a clock rather than compute, so
# they run side by side: twice as many as cores, at least four.
each=$((jobs * 2 < 4 ? 4 : jobs * 2))
(cd "$top/build/test" && ctest --output-on-failure -j "$each" --timeout 600)
took "tests: passed"

# ThreadSanitizer over the engine's threaded tests (queues, sessions,
# transports, cancellation), in a build of its own of just the engine's
# layers; any report fails the run.
"$quiet" "$top/build/tsan/configure.log" -S "$top" -B "$top/build/tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DTREL_TSAN=ON -DTREL_WERROR=ON -DTREL_TESTS=ON -DTREL_BENCH=OFF
"$quiet" "$top/build/tsan/build.log" --build "$top/build/tsan" -j "$jobs" --target test_base test_sshx
# These too run side by side, each in a process of its own as ctest runs
# them: no test sees what an earlier one left behind.
for prog in test_base test_sshx; do
  bin="$top/build/tsan/tests/$prog"
  logs="$top/build/tsan/$prog.logs"
  rm -rf "$logs" && mkdir -p "$logs"
  "$bin" --gtest_list_tests | awk '/^[^ ]/ { suite = $1; next } { print suite $1 }' | grep -v DISABLED_ >"$logs/list"
  TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1" \
    xargs -P "$each" -I{} sh -c '"$1" --gtest_filter="$2" >"$3/$(echo "$2" | tr / _).log" 2>&1 || echo "$2" >>"$3/failed"' \
    sh "$bin" {} "$logs" <"$logs/list"
  if [ -s "$logs/failed" ]; then
    while read -r t; do
      echo "tsan $prog: $t"
      tail -n 80 "$logs/$(echo "$t" | tr / _).log"
    done <"$logs/failed"
    exit 1
  fi
  echo "tsan $prog: ok ($(wc -l <"$logs/list") tests, $each at a time)"
done
took "ThreadSanitizer: built and passed"

# Fuzzing of the parsers from the stored corpus on: 20 s per target, or on a
# small machine (two cores or fewer) a fixed number of inputs, within the 20 s.
fuzz_budget=(-max_total_time=20)
[ "$jobs" -le 2 ] && fuzz_budget+=(-runs="${TREL_FUZZ_RUNS:-20000}")
if ls "$top"/fuzz/*_fuzz.cpp >/dev/null 2>&1; then
  CXX=clang++ "$quiet" "$top/build/fuzz/configure.log" -S "$top" -B "$top/build/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_COMPILER=clang++ -DTREL_TESTS=OFF -DTREL_FUZZ=ON
  "$quiet" "$top/build/fuzz/build.log" --build "$top/build/fuzz" -j "$jobs" --target trel_fuzzers
  took "fuzz targets: built"
  for src in "$top"/fuzz/*_fuzz.cpp; do
    name=$(basename "$src" _fuzz.cpp)
    corpus="$top/build/fuzz/corpus-$name"
    mkdir -p "$corpus"
    [ -d "$top/fuzz/corpus/$name" ] && cp -n "$top/fuzz/corpus/$name"/* "$corpus"/ 2>/dev/null || true
    "$top/build/fuzz/fuzz/fuzz_$name" "${fuzz_budget[@]}" -max_len=4096 "$corpus" >/dev/null 2>"$top/build/fuzz/$name.log" \
      || { tail -n 40 "$top/build/fuzz/$name.log"; exit 1; }
    echo "fuzz $name: ok ($(grep -c . "$top/build/fuzz/$name.log") log lines)"
  done
  took "fuzzing: passed"
fi
echo "all passed in $((SECONDS - start)) s"
