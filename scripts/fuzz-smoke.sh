#!/usr/bin/env bash
# A short run of every fuzz target of a fuzz build: it replays the target's
# corpus (fuzz/corpus/<name>) and then tries a bounded number of new inputs
# for a bounded time. New inputs and crash files go to a scratch directory,
# never into the source tree.
# Usage: scripts/fuzz-smoke.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: fuzz-smoke.sh BUILD_DIR}
runs=${FUZZ_RUNS:-20000}
seconds=${FUZZ_SECONDS:-60}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for source in fuzz/fuzz_*.cpp; do
  target=$(basename "$source" .cpp)
  corpus=fuzz/corpus/${target#fuzz_}
  mkdir -p "$scratch/$target"
  start=$(date +%s)
  MORAVEL_LOG_FILE= "$build/fuzz/$target" -runs="$runs" -max_total_time="$seconds" \
    -artifact_prefix="$scratch/$target/" "$scratch/$target" "$corpus" 2>"$scratch/$target.log" || {
    tail -n 40 "$scratch/$target.log" >&2
    echo "fuzz: $target failed" >&2
    exit 1
  }
  echo "fuzz: $target clean, $(( $(date +%s) - start )) s" >&2
done
