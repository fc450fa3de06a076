#!/usr/bin/env bash
# Sets up, builds and runs every test (arguments go to ctest: -R, -j…). Qt draws every window off screen; the
# tests labelled "display" (an office with windows) get a virtual display of
# this run's own (Xvfb, with openbox as window manager), ended afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh

display_dir=$(mktemp -d)
display_pids=()
stop_display() {
  for ((i = ${#display_pids[@]} - 1; i >= 0; i--)); do
    kill "${display_pids[i]}" 2>/dev/null || true
    wait "${display_pids[i]}" 2>/dev/null || true
  done
  rm -rf "$display_dir"
}
trap stop_display EXIT
# Xvfb picks a free display number and writes it once it takes clients.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_dir/number" >"$display_dir/xvfb.log" 2>&1 &
display_pids+=($!)
for _ in $(seq 100); do
  [ -s "$display_dir/number" ] && break
  kill -0 "${display_pids[0]}" 2>/dev/null || break
  sleep 0.1
done
[ -s "$display_dir/number" ] || { cat "$display_dir/xvfb.log" >&2; echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -1 "$display_dir/number")"
unset WAYLAND_DISPLAY
export MW_DISPLAY_REQUIRED=1
openbox --sm-disable >"$display_dir/openbox.log" 2>&1 &
display_pids+=($!)

export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 900 "$@"
