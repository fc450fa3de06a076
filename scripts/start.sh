#!/usr/bin/env bash
# Sets up, builds and starts Mailwright in the samples folder, so the default
# template path finds the sample envelope template. Builds only what the
# program needs: a new build folder is made without tests and benchmarks, and
# an existing one (scripts/build.sh makes everything) builds only the program,
# its channel module and the samples.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
if [ ! -f build/CMakeCache.txt ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
fi
cmake --build build -j"$(nproc)" --target Mailwright mailwright-calc samples
cd build/samples
exec ../Mailwright
