#!/usr/bin/env bash
# clang-tidy with .clang-tidy over the project's sources of one build tree;
# files found clean before and unchanged since are not analysed again (see
# scripts/clang-tidy.py). Any finding fails.
# Usage: scripts/clang-tidy.sh BUILD_DIR
set -euo pipefail
exec python3 "$(dirname "$0")/clang-tidy.py" "$@"
