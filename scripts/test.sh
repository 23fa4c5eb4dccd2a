#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the whole suite in the
# release and the asan build, the tests of threaded code (the dialog's
# included) in the tsan build, clang-tidy over the sources and, with clang, a
# short fuzz smoke. Each stage says how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."

began=$(date +%s)
stage_start=$began
stage() {
  local now
  now=$(date +%s)
  if [ -n "${stage_name:-}" ]; then
    echo "=== $stage_name: $(( now - stage_start )) s ===" >&2
  fi
  stage_name=$1
  stage_start=$now
  [ -z "$stage_name" ] || echo "=== $stage_name ===" >&2
}

stage "dependencies and format"
bash scripts/install-deps.sh
bash scripts/check-format.sh

# Build and test each configuration; clang-tidy reads the release tree's
# compile commands and generated headers, so it follows that build.
for preset in release asan tsan; do
  stage "$preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
  if [ "$preset" = release ]; then
    # clang-tidy with .clang-tidy over the project's own sources; any finding
    # fails the run.
    stage "clang-tidy"
    bash scripts/clang-tidy.sh build/release
    # The .deb, installed into a scratch root and run from there.
    stage "package"
    bash scripts/package-test.sh build/release
  fi
done

# Fuzz smoke: every target replays its corpus and tries a bounded number of
# new inputs (kept outside the source tree).
if command -v clang++ >/dev/null; then
  stage "fuzz"
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz
  bash scripts/fuzz-smoke.sh build/fuzz
fi
stage ""
echo "=== all stages: $(( $(date +%s) - began )) s ===" >&2
