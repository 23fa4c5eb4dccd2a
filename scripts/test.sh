#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the whole suite in the
# release and the asan build, the tests of threaded code (the dialog's
# included) in the tsan build, clang-tidy over the sources and, with clang, a
# short fuzz smoke. Each stage says how long it took; the first that fails
# ends the run with its output.
#
# clang-tidy reads the release tree's compile commands and generated headers,
# so it starts once the release build is there, and runs at the lowest
# priority beside the stages after it (their tests mostly wait on sockets and
# child processes); its output is shown when it fails, and the run waits for
# it at the end.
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

# MORAVEL_CTEST_LOCK names a lock file that keeps test runs of several trees
# on one machine apart (they share loopback ports and the CPU).
run_ctest() {
  if [ -n "${MORAVEL_CTEST_LOCK:-}" ]; then
    flock "$MORAVEL_CTEST_LOCK" ctest "$@"
  else
    ctest "$@"
  fi
}

tidy_pid=
tidy_log=$(mktemp "${TMPDIR:-/tmp}/moravel-tidy.XXXXXX")
finish() {
  # A stage that failed leaves no clang-tidy behind (its own process group).
  if [ -n "$tidy_pid" ]; then
    kill -- -"$tidy_pid" 2>/dev/null || true
    wait "$tidy_pid" 2>/dev/null || true
  fi
  rm -f "$tidy_log"
}
trap finish EXIT

stage "dependencies and format"
bash scripts/install-deps.sh
bash scripts/check-format.sh

stage "release"
cmake --preset release >/dev/null
cmake --build --preset release
run_ctest --preset release

# clang-tidy with .clang-tidy over the project's own sources; any finding
# fails the run. setsid: a group of its own, ended as one if the run stops.
tidy_start=$(date +%s)
setsid nice -n 19 bash scripts/clang-tidy.sh build/release >"$tidy_log" 2>&1 &
tidy_pid=$!
echo "=== clang-tidy: started in the background ===" >&2

# The .deb, installed into a scratch root and run from there.
stage "package"
bash scripts/package-test.sh build/release

# The tsan build preset builds only the test programs its tests run.
for preset in asan tsan; do
  stage "$preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  run_ctest --preset "$preset"
done

# Fuzz smoke: every target replays its corpus and tries a bounded number of
# new inputs (kept outside the source tree).
if command -v clang++ >/dev/null; then
  stage "fuzz"
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz
  bash scripts/fuzz-smoke.sh build/fuzz
fi

stage "clang-tidy (the rest of its run)"
tidy_status=0
wait "$tidy_pid" || tidy_status=$?
tidy_pid=
if [ "$tidy_status" -ne 0 ]; then
  cat "$tidy_log" >&2
  echo "=== clang-tidy failed after $(( $(date +%s) - tidy_start )) s ===" >&2
  exit "$tidy_status"
fi
tail -n 1 "$tidy_log" >&2
echo "=== clang-tidy (in the background): $(( $(date +%s) - tidy_start )) s ===" >&2
stage ""
echo "=== all stages: $(( $(date +%s) - began )) s ===" >&2
