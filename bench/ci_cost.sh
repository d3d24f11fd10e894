#!/usr/bin/env bash
# What CI costs: one run of .ci/run as CI runs it (CI=true, no standard input) in a clean clone of
# the committed tree, limited to some processors (default two: taskset -c 0,1), with the CPU
# seconds (user + system of every process the stage ran and waited for) and the wall time of each
# stage (.ci/run's QVT_CI_TIMES), each stage's share of the wall time, and the whole run's.
#
#   bench/ci_cost.sh [--cores LIST] [--source DIR] [--work DIR] [--keep]
#
# --cores: the processors the run may use, as taskset takes them (default 0,1; "all" for no
# limit). --source: the repository to clone (default: this one; its checked-out commit is what
# is measured, not the uncommitted changes). --work: where the clone goes (default: a new
# temporary folder, removed at the end unless --keep); it must not exist yet. The run's output is
# kept in ci_cost.log beside the clone. The packages scripts/setup installs are downloaded and
# installed only where they are missing: on a machine that has them the setup stage is the build
# alone, on a fresh one the installation comes on top.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
SRC="$ROOT"
CORES="0,1"
WORK=""
KEEP=0
while [ $# -gt 0 ]; do
  case "$1" in
    --cores) CORES="$2"; shift 2 ;;
    --source) SRC="$(cd "$2" && pwd)"; shift 2 ;;
    --work) WORK="$2"; shift 2 ;;
    --keep) KEEP=1; shift ;;
    *) echo "usage: $0 [--cores LIST] [--source DIR] [--work DIR] [--keep]" >&2; exit 2 ;;
  esac
done
if [ -z "$WORK" ]; then
  WORK="$(mktemp -d "${TMPDIR:-/tmp}/qvt-ci-cost.XXXXXX")"
else
  [ ! -e "$WORK" ] || { echo "ci_cost: $WORK exists already" >&2; exit 2; }
  mkdir -p "$WORK"
  WORK="$(cd "$WORK" && pwd)"
fi
[ "$KEEP" -eq 1 ] || trap 'rm -rf "$WORK/qvt"' EXIT

git clone -q --no-hardlinks "$SRC" "$WORK/qvt"
commit=$(git -C "$WORK/qvt" log -1 --format='%h %s' | cut -c1-70)
LIMIT=()
if [ "$CORES" != all ]; then
  LIMIT=(taskset -c "$CORES")
fi
processors=$("${LIMIT[@]}" nproc)
echo "ci_cost: .ci/run of $commit on $processors processors (${CORES}), output in $WORK/ci_cost.log"

TIMES="$WORK/ci_cost.times"
: >"$TIMES"
status=0
start=$(date +%s.%N)
# CCACHE_DISABLE: a build cache on the machine would hide the builds' cost.
(cd "$WORK/qvt" && "${LIMIT[@]}" env CI=true CCACHE_DISABLE=1 QVT_CI_TIMES="$TIMES" bash .ci/run) \
  </dev/null >"$WORK/ci_cost.log" 2>&1 || status=$?
end=$(date +%s.%N)

awk -v total="$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" -v n="$processors" '
  { name[NR] = $1; wall[NR] = $2; cpu[NR] = $3 + $4; sumw += $2; sumc += $3 + $4 }
  END {
    printf "ci_cost: %-9s %9s %9s %7s %6s\n", "stage", "CPU s", "wall", "share", "load"
    for (i = 1; i <= NR; ++i)
      printf "ci_cost: %-9s %9.0f %6d:%02d %6.1f%% %6.2f\n", name[i], cpu[i], wall[i] / 60,
             wall[i] % 60, (total > 0 ? 100 * wall[i] / total : 0), (wall[i] > 0 ? cpu[i] / wall[i] : 0)
    printf "ci_cost: %-9s %9.0f %6d:%02d %6.1f%% %6.2f   (%d processors)\n", "whole", sumc,
           total / 60, total % 60, 100, (total > 0 ? sumc / total : 0), n
  }' "$TIMES"
tail -n 3 "$WORK/ci_cost.log" | sed 's/^/ci_cost: last line: /'
if [ "$status" -ne 0 ]; then
  echo "ci_cost: .ci/run failed (exit code $status), see $WORK/ci_cost.log"
fi
exit "$status"
