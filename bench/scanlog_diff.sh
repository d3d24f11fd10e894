#!/usr/bin/env bash
# Compares the scan logs of two builds of the program over the same folders, line for line: each
# program (with its BASE/ beside it) scans each folder as the scan benchmark does, once as it is
# and once with every clean file and member reported (RepGoodFiles), and the spool logs are
# compared with the lines that carry the time of the run (start, end, elapsed) masked.
#
# usage: bench/scanlog_diff.sh OLD_QVT NEW_QVT FOLDER...
#   (bench_scanrun --keep DIR leaves its trees in DIR: DIR/tree, DIR/tree/plain, DIR/det40)
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: $0 OLD_QVT NEW_QVT FOLDER..." >&2; exit 2; }
old=$1 new=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mask() { sed -E -e 's/^(Scan started at|Scan finished at|Elapsed time:) .*/\1 <time>/' "$1"; }
status=0
for folder in "$@"; do
  for good in N Y; do
    for side in old new; do
      exe=$old
      [ "$side" = new ] && exe=$new
      rm -f "$work/$side.log"
      QT_QPA_PLATFORM=offscreen "$exe" RUN=Y ScanProcess=N ScanAllFiles=Y MaxArcSize=100 \
        "RepGoodFiles=$good" "SpoolLog=$work/$side.log" "$folder" > /dev/null 2>&1 || true
      mask "$work/$side.log" > "$work/$side.masked"
    done
    lines=$(wc -l < "$work/new.masked")
    if diff -q "$work/old.masked" "$work/new.masked" > /dev/null; then
      echo "same: $folder, RepGoodFiles=$good ($lines lines)"
    else
      echo "DIFFERENT: $folder, RepGoodFiles=$good"
      diff "$work/old.masked" "$work/new.masked" | head -40
      status=1
    fi
  done
done
exit $status
