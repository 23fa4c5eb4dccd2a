#!/usr/bin/env bash
# clang-tidy with the project's .clang-tidy over the sources of one build tree
# (its compile_commands.json), two at a time. Generated files (moc, rcc, the
# string tables), tests and third-party code are left out. The configuration
# makes every finding an error, so the exit status says whether it is clean.
# Usage: scripts/clang-tidy.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: clang-tidy.sh BUILD_DIR}
runner=$(command -v run-clang-tidy-14 || command -v run-clang-tidy)
tidy=$(command -v clang-tidy-14 || command -v clang-tidy)
folders='app|device|discovery|journal|platform|profile|support|xml|tools'
start=$(date +%s)
"$runner" -clang-tidy-binary "$tidy" -p "$build" -j "${TIDY_JOBS:-2}" -quiet \
  -extra-arg=-Wno-unknown-warning-option \
  "^$PWD/($folders)/" >"$build/clang-tidy.log" 2>&1 || status=$?
grep -E '(warning|error):' "$build/clang-tidy.log" | sort -u || true
echo "clang-tidy: $(( $(date +%s) - start )) s" >&2
exit "${status:-0}"
