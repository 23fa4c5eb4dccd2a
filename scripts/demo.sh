#!/usr/bin/env bash
# Installs what is missing, builds the release build and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release

echo "Moravel is built; the programs are in build/release." >&2
