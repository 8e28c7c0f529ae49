#!/bin/sh
# Kills dtnhost collect at random moments, ROUNDS times (default 220), over the output of a whole
# earlier run, and checks after each kill that every file under its real name is the earlier
# whole copy. The test suite runs the same test with 30 kills.
#   tests/kill-collect.sh [ROUNDS] [BUILD]   BUILD: the build folder (default build)
set -eu
cd "$(dirname "$0")/.."
DTN_KILL_ROUNDS=${1:-220} exec "${2:-build}/bin/dtn_tests" \
  --gtest_filter='KillCollectTest.*'
