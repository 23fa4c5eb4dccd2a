#!/usr/bin/env bash
# A long run of one fuzz target at the lowest priority: builds it with the
# fuzz preset, starts from its corpus (fuzz/corpus/<name>) and prints the
# figures at the end. New inputs and crash files go to a work directory
# outside the source tree (FUZZ_WORK, else a new one under the temporary
# folder); a finding's input belongs in the corpus once it is fixed.
# Usage: scripts/fuzz-long.sh TARGET MINUTES   (TARGET: tcp_link or fuzz_tcp_link)
set -euo pipefail
cd "$(dirname "$0")/.."
name=${1:?usage: fuzz-long.sh TARGET MINUTES}
minutes=${2:?usage: fuzz-long.sh TARGET MINUTES}
name=${name#fuzz_}
target=fuzz_$name
[ -f "fuzz/$target.cpp" ] || { echo "fuzz-long: no target $target" >&2; exit 2; }
case $minutes in '' | *[!0-9]*) echo "fuzz-long: MINUTES must be a number" >&2; exit 2 ;; esac

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "$target" >/dev/null
work=${FUZZ_WORK:-$(mktemp -d -t "fuzz-$name.XXXXXX")}
mkdir -p "$work/corpus" "$work/findings"
log=$work/$target.log
echo "fuzz-long: $target for $minutes min, work in $work" >&2

status=0
# The CPU time it got, too: on a shared machine the wall-clock rate says
# more about the neighbours than about the target.
TIMEFORMAT='%U %S'
{ time MORAVEL_LOG_FILE= nice -n 19 "build/fuzz/fuzz/$target" -max_total_time=$((minutes * 60)) \
  -timeout=10 -print_final_stats=1 -artifact_prefix="$work/findings/" \
  "$work/corpus" "fuzz/corpus/$name" >"$log" 2>&1 || status=$?; } 2>"$work/cpu"

stat() { sed -n "s/^stat::$1: *//p" "$log" | tail -n 1; }
runs=$(stat number_of_executed_units)
cpu=$(awk '{ printf "%.0f", $1 + $2 }' "$work/cpu")
findings=$(find "$work/findings" -type f | wc -l)
echo "fuzz-long: $target: $runs executions, $(stat average_exec_per_sec)/s wall," \
  "$((${runs:-0} / (cpu > 0 ? cpu : 1)))/s of its $cpu CPU seconds," \
  "corpus $(find "$work/corpus" -type f | wc -l) new + $(find "fuzz/corpus/$name" -type f | wc -l)" \
  "kept inputs, findings $findings" >&2
if [ "$status" -ne 0 ] || [ "$findings" -ne 0 ]; then
  grep -m 5 -E "ERROR|SUMMARY|Test unit written" "$log" >&2 || true
  echo "fuzz-long: $target found something (exit $status): see $log" >&2
  exit 1
fi
