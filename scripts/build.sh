#!/usr/bin/env bash
# Configures and builds Mailwright into build/ (Release with debug info):
# the program, the tests and the benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON >/dev/null
# One compiler per core, but no more than memory holds (the UNO and Qt
# headers take about 1.2 GB a compiler): a full build on a busy machine
# otherwise has its compilers killed. MW_JOBS overrides.
jobs=$(nproc)
available_kb=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo)
if [ -n "$available_kb" ] && [ $((available_kb / 1200000)) -lt "$jobs" ]; then
  jobs=$((available_kb / 1200000))
fi
[ "$jobs" -ge 1 ] || jobs=1
cmake --build build -j"${MW_JOBS:-$jobs}"
