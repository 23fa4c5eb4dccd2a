#!/usr/bin/env bash
# Records the simulator's replies through the session (a loopback relay
# keeps what each simulated camera sends) and writes them as the seed inputs
# of fuzz_device_replies, fuzz/corpus/device_replies/<exchange>.
# Usage: scripts/fuzz-record-seeds.sh [BUILD_PRESET]   (default release)
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-release}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target moravel_tools_tests
mkdir -p fuzz/corpus/device_replies
MORAVEL_RECORD_CORPUS=$PWD/fuzz/corpus/device_replies MORAVEL_JOURNAL=off \
  "build/$preset/tests/tools/moravel_tools_tests" --gtest_filter='DeviceReplySeeds.*'
ls -l fuzz/corpus/device_replies >&2
