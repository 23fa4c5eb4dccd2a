#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the whole suite in the
# release and the asan build, the tests of threaded code in the tsan build.
# MORAVEL_LINT=1 adds clang-tidy over the sources and, with clang, a short
# fuzz smoke (not yet part of every run: see below).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/check-format.sh

# Build and test each configuration.
for preset in release asan tsan; do
  echo "=== $preset ===" >&2
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done

# Until clang-tidy has been seen clean over the whole tree, and the fuzz smoke
# within CI's time, these two stages run only when asked for.
if [ "${MORAVEL_LINT:-0}" != 1 ]; then
  exit 0
fi

# clang-tidy with .clang-tidy over the project's own sources, as the release
# tree compiles them; any finding fails the run.
echo "=== clang-tidy ===" >&2
bash scripts/clang-tidy.sh build/release

# Fuzz smoke: every target replays its corpus and tries a bounded number of
# new inputs (kept outside the source tree).
if command -v clang++ >/dev/null; then
  echo "=== fuzz ===" >&2
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz
  bash scripts/fuzz-smoke.sh build/fuzz
fi
