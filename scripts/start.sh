#!/usr/bin/env bash
# Sets up, builds and starts Mailwright in the samples folder, so the default
# template path finds the sample envelope template. Builds only what the
# program needs: a new build folder is made without tests and benchmarks
# (with Ninja, which compiles the libraries' sources side by side), and an
# existing one (scripts/build.sh makes everything) builds only the program,
# its channel module and the samples.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
if [ ! -f build/CMakeCache.txt ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DCMAKE_OPTIMIZE_DEPENDENCIES=ON >/dev/null
fi
cmake --build build -j"$(nproc)" --target program samples
cd build/samples
exec ../Mailwright
