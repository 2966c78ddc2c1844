#!/usr/bin/env bash
# Cross-builds for a Raspberry Pi's Debian and runs the result under qemu
# user mode: the program (version, selftest, a demo frame) and the test
# programs that need no tmux. Run by hand, as root (it installs what it
# needs): it takes too long for CI.
#
#   scripts/cross-test.sh arm64|armhf [--jobs N] [--build-only] [--tests "test_base test_cli"]
#
# --tests builds and runs only the test programs named (a quicker check).
# TREL_CROSS_TEST_JOBS (6) test runs go at a time; each program's cases
# other than its peer suites are split in TREL_CROSS_TEST_SHARDS (3).
# The sysroot is the target's -dev packages unpacked by mmdebstrap
# (--variant=extract): installed beside the host's as multiarch packages
# they conflict (libsimdjson-dev is not Multi-Arch: same). Everything goes
# to build/cross-<arch>/ (the sysroot, once, then the build tree). Child
# programs of the target (a test running the binary) start through
# binfmt_misc with the sysroot in QEMU_LD_PREFIX.
#
# A test fails the script unless it is one of the emulation artefacts named
# below, each with its reason; they are skipped only under emulation.
set -euo pipefail

usage() { echo "usage: $0 arm64|armhf [--jobs N] [--build-only] [--tests \"test_base ...\"]" >&2; exit 2; }
[ $# -ge 1 ] || usage
arch=$1
shift
jobs=$(nproc)
build_only=0
only=
while [ $# -gt 0 ]; do
  case $1 in
    --jobs) jobs=$2; shift ;;
    --build-only) build_only=1 ;;
    --tests) only=$2; shift ;;
    *) usage ;;
  esac
  shift
done
case $arch in
  arm64) triplet=aarch64-linux-gnu qemu=aarch64 ;;
  armhf) triplet=arm-linux-gnueabihf qemu=arm ;;
  *) usage ;;
esac

root=$(cd "$(dirname "$0")/.." && pwd)
work=$root/build/cross-$arch
sysroot=$work/sysroot
build=$work/build
mkdir -p "$work"
log() { echo "cross-test $arch: $*" >&2; }

# ---- Tools -----------------------------------------------------------------
need=()
for p in "g++-$triplet" qemu-user-static mmdebstrap binfmt-support lld cmake ninja-build pkg-config tmux; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  log "installing ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

# ---- Sysroot ---------------------------------------------------------------
# The suites of this host, so the target gets the same package versions.
if [ ! -f "$sysroot/.complete" ]; then
  log "making the sysroot in $sysroot"
  rm -rf "$sysroot"
  mmdebstrap --variant=extract --architectures="$arch" \
    --include=libc6-dev,libstdc++-12-dev,libssh-dev,libssl-dev,libre2-dev,libsimdjson-dev,libfmt-dev,libutf8proc-dev,libgtest-dev,libgmock-dev,libbenchmark-dev \
    bookworm "$sysroot" \
    "deb http://deb.debian.org/debian bookworm main" \
    "deb http://deb.debian.org/debian bookworm-updates main" \
    "deb http://deb.debian.org/debian-security bookworm-security main"
  touch "$sysroot/.complete"
fi
# qemu looks a path up in the sysroot first: its /dev (a ptmx node beside an
# empty pts/, which the kernel takes for a devpts without terminals) would
# hide the host's, so no program under emulation could open a terminal.
rm -rf "${sysroot:?}/dev"

# ---- Build -----------------------------------------------------------------
export TREL_SYSROOT=$sysroot
export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER-$(command -v ccache || true)}
log "building in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-$arch.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DTREL_WERROR=ON -DTREL_TESTS=ON -DTREL_BENCH=ON >"$work/configure.log"
grep -q 'lld not found' "$work/configure.log" && { log "no lld for $triplet"; exit 1; }
targets=()
[ -z "$only" ] || read -r -a targets <<<"tessarn-trel bench_lines $only"
cmake --build "$build" -j "$jobs" ${targets[@]:+--target "${targets[@]}"} >"$work/build.log" 2>&1 || { tail -n 40 "$work/build.log" >&2; log "build failed"; exit 1; }
if grep -n 'warning:' "$work/build.log" >&2; then log "the build warned"; exit 1; fi
[ "$build_only" = 1 ] && exit 0

# ---- Runs ------------------------------------------------------------------
emu=("qemu-$qemu-static" -L "$sysroot")
bin=$build/tessarn-trel
fail=0
failed() { log "FAILED: $*"; fail=1; }

# The target's children (the tests start the binary) run through binfmt_misc
# with the sysroot for their libraries.
[ -e /proc/sys/fs/binfmt_misc/register ] || mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
[ -e "/proc/sys/fs/binfmt_misc/qemu-$qemu" ] || cat "/usr/lib/binfmt.d/qemu-$qemu.conf" >/proc/sys/fs/binfmt_misc/register
export QEMU_LD_PREFIX=$sysroot

if "${emu[@]}" "$bin" version >"$work/version.out"; then
  log "version: $(head -n 1 "$work/version.out")"
else
  failed version
fi
"${emu[@]}" "$bin" selftest >"$work/selftest.out" 2>&1 || { cat "$work/selftest.out" >&2; failed selftest; }
# A demo frame, byte for byte the one of the tests but for the stamp of the
# last run.
unstamp() { sed -E 's/last run [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}/last run YYYY-MM-DD HH:MM/'; }
if "${emu[@]}" "$bin" --no-color --icons unicode frame --screen devices --demo --width 120 --height 40 >"$work/frame.out"; then
  diff <(unstamp <"$work/frame.out") <(unstamp <"$root/tests/tui/frames/devices-120x40.txt") >&2 || failed "demo frame"
else
  failed "demo frame"
fi

# A 32-bit target imports only the file and clock calls of 64-bit offsets
# and times (open64, __stat64_time64, __clock_gettime64, ...).
imports=$(readelf --dyn-syms -W "$bin" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }' | sort -u)
if [ "$arch" = armhf ]; then
  narrow=$(grep -Ex 'open|openat|creat|fopen|stat|fstat|lstat|fstatat|readdir|statvfs|fstatvfs|lseek|truncate|ftruncate|pread|pwrite|mmap|time|clock_gettime|gettimeofday|localtime_r|gmtime_r|mktime|timegm|nanosleep|clock_nanosleep|ppoll|pselect|select|utimensat|futimens' <<<"$imports" || true)
  [ -z "$narrow" ] || failed "imports of 32-bit offsets or times: $(tr '\n' ' ' <<<"$narrow")"
  log "imports: $(grep -E '64' <<<"$imports" | tr '\n' ' ')"
fi

# `status --local --json` on a utmp as the board's own C library writes it
# (a program built for the target with its default time_t), put where the
# binary looks for it under emulation: the sysroot's /var/run/utmp.
cat >"$work/utmpwrite.cpp" <<'CPP'
#include <utmp.h>
#include <cstdio>
#include <cstring>
#include <ctime>
int main(int argc, char** argv) {
  if (argc < 2 || utmpname(argv[1]) != 0) return 1;
  setutent();
  for (int i = 2; i < argc; ++i) {
    utmp u{};
    u.ut_type = USER_PROCESS;
    u.ut_pid = 1;
    std::strncpy(u.ut_user, argv[i], sizeof u.ut_user);
    std::snprintf(u.ut_line, sizeof u.ut_line, "pts/%d", i);
    std::snprintf(u.ut_id, sizeof u.ut_id, "p%d", i);
    u.ut_tv.tv_sec = static_cast<decltype(u.ut_tv.tv_sec)>(time(nullptr));
    if (pututline(&u) == nullptr) return 1;
  }
  endutent();
  return 0;
}
CPP
"$triplet-g++" --sysroot="$sysroot" -O1 -o "$work/utmpwrite" "$work/utmpwrite.cpp"
rm -f "$work/board-utmp"
touch "$work/board-utmp"
"${emu[@]}" "$work/utmpwrite" "$work/board-utmp" pi alice bob
mkdir -p "$sysroot/var/run"
cp "$work/board-utmp" "$sysroot/var/run/utmp"
"${emu[@]}" "$bin" status --local --json >"$work/status.json" || true
rm -f "$sysroot/var/run/utmp"
sessions=$(grep -o '"ok: [0-9]* logged-in session(s)"' "$work/status.json" || true)
log "utmp of $(($(stat -c %s "$work/board-utmp") / 3)) bytes a record: $sessions"
[ "$sessions" = '"ok: 3 logged-in session(s)"' ] || failed "sessions of the board's utmp"

# ---- Test programs -----------------------------------------------------------
# Emulation artefacts: tests that fail under qemu user mode only, for a
# reason of the emulator, not of the program. "Suite.Name reason".
artefacts=(
  "Spawn.FailureNamesTheProgram qemu runs vfork as a fork, so posix_spawn cannot see the child's exec fail"
  "ProcessHarness.MissingProgramIsAStartError qemu runs vfork as a fork, so posix_spawn cannot see the child's exec fail"
  "Pty.RunForegroundGivesTheTerminalAndTakesItBack qemu runs vfork as a fork: the missing program's exec failure comes back as exit status 127"
  "LocalShell.StartFailuresAreErrors qemu runs vfork as a fork, so the shell's failed exec is no start failure"
  "CollectorPrograms.AtMostSixPerSampleUnderEveryShellAndAwk qemu answers uname for the target (armv7l, aarch64) while the script's programs are the host's (x86_64)"
  "LocalCollector.SameReportAsTheScript qemu answers uname and the process's own /proc/self for the target, the script's host programs see the host's (x86_64, qemu's name)"
  "LocalCollector.SameReportWhereFilesAreMissing qemu answers uname for the target, the script's host programs see the host's"
  "Collector.RealHostUnderEveryShellAndAwk qemu answers uname for the target (armv7l, aarch64) while the script's programs are the host's (x86_64)"
  "Collector.BusyboxOnlyHost qemu answers uname for the target (armv7l, aarch64) while the script's programs are the host's (x86_64)"
  "Collector.IfconfigWhenIpIsMissing qemu answers uname for the target (armv7l, aarch64) while the script's programs are the host's (x86_64)"
  "RunLocal.ChildGetsACleanSignalMaskAndDefaultDispositions qemu keeps the host's signals 34 and 35 for itself, ignored, and a child inherits them so"
  "ProcessHarness.TimeOutKillsTheGroupAndChildSignalsAreDefault qemu keeps the host's signals 34 and 35 for itself, ignored, and a child inherits them so"
)
# The suites as tests/CMakeLists.txt lists them: a list ends at its closing
# parenthesis, comment lines in it are left out.
suites() {
  awk -v name="$1" '$0 ~ "^set\\(" name "( |$)" { on = 1 } on { last = /\)/; sub(/#.*/, ""); gsub("set\\(" name "|\\)", ""); printf "%s ", $0 } on && last { exit }' "$root/tests/CMakeLists.txt"
}
patterns() { local p="" s; for s in "$@"; do p+="$s.*:*/$s.*:$s/*:"; done; echo "$p"; }
tmux_suites=$(suites trel_tmux_suites)
peer_suites=$(suites trel_peer_suites)
if [ -z "$tmux_suites" ] || [ -z "$peer_suites" ]; then log "no suites read from tests/CMakeLists.txt"; exit 1; fi
# shellcheck disable=SC2086  # one word a suite
skip=$(patterns $tmux_suites)
for a in "${artefacts[@]}"; do skip+="${a%% *}:"; done
# As ctest runs them: the peer suites of a program one at a time (they
# start sshd, a daemon or a network namespace), every other case beside
# anything, so those go in shards (gtest's own sharding) that run at once.
# shellcheck disable=SC2086
peer_pats=$(patterns $peer_suites)
peer_filter="$peer_pats-$skip"
light_filter="-$skip$peer_pats"
shards=${TREL_CROSS_TEST_SHARDS:-3}
export PATH=$root/tests/standins:$PATH
mkdir -p "$work/tests" "$work/tmp"
rm -f "$work/tests"/*.log
export TMPDIR=$work/tmp
# One run of a test program: "program class index" (index of shards for the
# light cases). Prints its result line and the cases that failed.
# shellcheck disable=SC2317  # run by xargs through bash -c
run_tests() {
  local t=$1 class=$2 i=$3 filter name=$1 rc=0
  local -a env=(TREL_TEST_LOAD="$class")
  if [ "$class" = peer ]; then
    filter=$peer_filter
  else
    filter=$light_filter name=$t.$i
    env+=(GTEST_TOTAL_SHARDS="$shards" GTEST_SHARD_INDEX="$i")
  fi
  local started=$SECONDS
  env "${env[@]}" timeout 5400 "qemu-$qemu-static" -L "$sysroot" "$build/tests/$t" --gtest_filter="$filter" >"$work/tests/$name.log" 2>&1 || rc=$?
  local took="$((SECONDS - started)) s"
  if [ "$rc" = 0 ] && grep -qE '^\[  PASSED  \]' "$work/tests/$name.log"; then
    echo "$t $class${i:+ $i/$shards}: $(grep -E '^\[  PASSED  \]' "$work/tests/$name.log"), $took"
  else
    local why="exit $rc"
    [ "$rc" != 124 ] || why="timed out"
    echo "$t $class${i:+ $i/$shards}: FAILED ($why), $took"
    grep -E '^\[  FAILED  \]' "$work/tests/$name.log" | sort -u
  fi
}
export -f run_tests
export peer_filter light_filter shards work build qemu sysroot
# The programs with peer suites first: their one run is the longest.
runs=()
for t in "$build"/tests/test_*; do
  n=$(basename "$t")
  [ -z "$only" ] || [[ " $only " == *" $n "* ]] || continue
  if [ ! -x "$t" ] || [ ! -f "$t" ]; then continue; fi
  runs+=("$n peer")
  for ((i = 0; i < shards; i++)); do runs+=("$n light $i"); done
done
log "${#runs[@]} runs of the test programs, ${TREL_CROSS_TEST_JOBS:-6} at a time"
# shellcheck disable=SC2016  # expanded by the inner bash
results=$(printf '%s\n' "${runs[@]}" | xargs -P "${TREL_CROSS_TEST_JOBS:-6}" -L 1 bash -c 'run_tests "$@"' _)
echo "$results" >&2
grep -q FAILED <<<"$results" && failed "test programs (logs in $work/tests)"
if [ "$fail" = 0 ]; then log "passed"; else log "failed"; fi
exit "$fail"
