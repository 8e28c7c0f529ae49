#!/usr/bin/env bash
# The benchmarks: makes the synthetic client trees once, then runs Google Benchmark on the
# in-process operations and the interleaved ratios against their anchors.
#   bench/run.sh [BUILD]   BUILD: the benchmark build (default build-bench)
# Settings: DTN_BENCH_ROUNDS (default 9), DTN_BENCH_HUGE=1 adds the 200,000-file tree,
# DTN_BENCH_BIG=0 leaves out the copy of one 2 GiB file, DTN_BENCH_COLD=0 the cold copies
# (they need a drop_caches that may be written, as root),
# DTN_BENCH_TREES the folder of the trees (default BUILD/trees), DTN_BENCH_SKIP_GBENCH=1,
# DTN_BENCH_ONLY=collect the rows of dtnhost collect and record alone.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
bin=$build/bin
trees=${DTN_BENCH_TREES:-$PWD/$build/trees}
rounds=${DTN_BENCH_ROUNDS:-9}

make_tree() { # KIND FOLDER
  if [ ! -e "$2.complete" ]; then
    rm -rf "$2"
    mkdir -p "$(dirname "$2")"
    echo "making the $1 tree in $2" >&2
    "$bin/dtn_bench_tree" "$1" "$2"
    touch "$2.complete"
  fi
}
make_tree logs "$trees/client/install/InstallData/log"
make_tree settings "$trees/client/settings"
make_tree wide "$trees/wide"
make_tree flat "$trees/flat"
make_tree deep "$trees/deep"
make_tree tiny "$trees/tiny-client/install/InstallData/log"
make_tree tiny "$trees/tiny-client/settings"
for client in client tiny-client; do
  mkdir -p "$trees/$client/reference" "$trees/$client/env"
  echo "VEMBenchVariable=1" > "$trees/$client/env/BenchEnvironment.txt"
done
if [ "${DTN_BENCH_BIG:-1}" = 1 ]; then
  if [ ! -e "$trees/big.complete" ]; then
    rm -rf "$trees/big" && mkdir -p "$trees/big"
    echo "making the 2 GiB file in $trees/big" >&2
    head -c 2147483648 /dev/urandom > "$trees/big/model.bin"
    touch "$trees/big.complete"
  fi
else
  rm -rf "$trees/big" "$trees/big.complete"
fi
huge=""
if [ "${DTN_BENCH_HUGE:-0}" = 1 ]; then
  make_tree huge "$trees/huge"
  huge=huge
fi

echo "machine: $(nproc) cores, $(uname -r), $(ls /proc | grep -c '^[0-9]') processes"
if [ "${DTN_BENCH_SKIP_GBENCH:-0}" != 1 ]; then
  DTN_BENCH_TREES="$trees" "$bin/dtn_bench" --benchmark_min_time=0.2
fi
"$bin/dtn_bench_ratios" "$trees" "$rounds" $huge
