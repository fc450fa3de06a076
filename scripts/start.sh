#!/usr/bin/env bash
# Sets up, builds and starts Mailwright in the samples folder, so the default
# template path finds the sample envelope template.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
cd build/samples
exec ../Mailwright
