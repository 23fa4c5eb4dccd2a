#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the whole suite in the
# release and the asan build, the tests of threaded code in the tsan build.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/check-format.sh

for preset in release asan tsan; do
  echo "=== $preset ===" >&2
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
