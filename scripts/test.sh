#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the whole suite in the
# release and the asan build, the tests of threaded code (the dialog's too) in
# the tsan build; then clang-tidy over the sources and, with clang, a short
# fuzz smoke.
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
