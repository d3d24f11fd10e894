#!/usr/bin/env bash
# The cost of building the tree, in CPU seconds (user + system of every process the build ran,
# from /usr/bin/time), measured from a clean build folder and without ccache, so that the figures
# compare from change to change whatever else the machine is doing:
#   1. the program alone (the target qvt_program: qvt, BASE/, the demo folder; what scripts/setup
#      and scripts/demo build),
#   2. the rest of the full build (every test binary, what scripts/test builds on top of 1),
#   3. with --tests, the test run (ctest over the whole suite).
# It prints each step and the full build (1 + 2), with the wall time of each for reference (wall
# time depends on the jobs and the load; CPU seconds much less).
#
#   bench/build_cost.sh [--jobs N] [--build DIR] [--source DIR] [--tests] [--keep] [-- cmake args]
#
# --build: the build folder (default: a new temporary folder, removed at the end unless --keep);
# it is emptied first. --source: another source tree to measure (default: this one); a tree
# without the target qvt_program is measured with the targets qvt, qvt_databases and qvt_demo.
# The compilers are those of scripts/setup, clang and clang++, unless CC and CXX name others
# (CC=gcc CXX=g++ bench/build_cost.sh measures the GCC build).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
SRC="$ROOT"
JOBS="$(nproc)"
BUILD=""
KEEP=0
TESTS=0
CMAKE_ARGS=()
while [ $# -gt 0 ]; do
  case "$1" in
    --jobs) JOBS="$2"; shift 2 ;;
    --build) BUILD="$2"; shift 2 ;;
    --source) SRC="$(cd "$2" && pwd)"; shift 2 ;;
    --tests) TESTS=1; shift ;;
    --keep) KEEP=1; shift ;;
    --) shift; CMAKE_ARGS=("$@"); break ;;
    *) echo "usage: $0 [--jobs N] [--build DIR] [--source DIR] [--tests] [--keep] [-- cmake args]" >&2
       exit 2 ;;
  esac
done
[ -x /usr/bin/time ] || { echo "build_cost: /usr/bin/time is missing (Debian package time)" >&2; exit 2; }
if [ -z "$BUILD" ]; then
  BUILD="$(mktemp -d "${TMPDIR:-/tmp}/qvt-build-cost.XXXXXX")"
  [ "$KEEP" -eq 1 ] || trap 'rm -rf "$BUILD"' EXIT
else
  mkdir -p "$BUILD"
  BUILD="$(cd "$BUILD" && pwd)"
  [ "$BUILD" != "$SRC" ] || { echo "build_cost: the build folder is the source tree" >&2; exit 2; }
  find "$BUILD" -mindepth 1 -delete
fi
export CCACHE_DISABLE=1
STATS="$BUILD/build_cost.times"

# measure <label> <command...>: runs the command under /usr/bin/time, its output into
# build_cost.<label>.log of the build folder, and prints its cost.
measure() {
  local label="$1" status=0
  shift
  /usr/bin/time -f "%U %S %e" -o "$STATS.$label" "$@" >"$BUILD/build_cost.$label.log" 2>&1 || status=$?
  read -r user sys wall <"$STATS.$label"
  printf 'build_cost: %-8s %8.0f CPU s (user %.0f, system %.0f), %6.0f s wall, -j%s\n' \
    "$label" "$(sum "$user" "$sys")" "$user" "$sys" "$wall" "$JOBS"
  if [ "$status" -ne 0 ]; then
    tail -n 30 "$BUILD/build_cost.$label.log"
    echo "build_cost: $label failed (exit code $status)"
  fi
  return "$status"
}
sum() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", a + b }'; }
cpu() { read -r user sys _ <"$STATS.$1"; sum "$user" "$sys"; }

cmake -S "$SRC" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER="${CC:-clang}" \
  -DCMAKE_CXX_COMPILER="${CXX:-clang++}" "${CMAKE_ARGS[@]}" >/dev/null
# (grep reads the whole list: with -q it would end first, and pipefail would take ninja's broken
# pipe for a missing target.)
if ninja -C "$BUILD" -t targets all 2>/dev/null | grep '^qvt_program:' >/dev/null; then
  program_targets=(qvt_program)
else
  program_targets=(qvt qvt_databases qvt_demo)
fi
echo "build_cost: $SRC into $BUILD with ${CXX:-clang++}, -j$JOBS, ccache off"
measure program cmake --build "$BUILD" -j "$JOBS" --target "${program_targets[@]}"
measure rest cmake --build "$BUILD" -j "$JOBS"
program=$(cpu program)
rest=$(cpu rest)
printf 'build_cost: %-8s %8.0f CPU s (program + rest)\n' full "$(sum "$program" "$rest")"
if [ "$TESTS" -eq 1 ]; then
  status=0
  measure tests ctest --test-dir "$BUILD" -j "$JOBS" --output-on-failure || status=$?
  grep -E '^[0-9]+% tests passed' "$BUILD/build_cost.tests.log" || true
  printf 'build_cost: %-8s %8.0f CPU s (full build + test run)\n' total \
    "$(sum "$(sum "$program" "$rest")" "$(cpu tests)")"
  exit "$status"
fi
