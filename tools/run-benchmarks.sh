#!/bin/sh
# Runs every benchmark program of a build directory, one after another.
set -e
build=${1:-build}
export REGINA_ADDON_DIR="$(cd "$build" && pwd)"
export LD_LIBRARY_PATH="$REGINA_ADDON_DIR${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
found=0
for bench in "$build"/bench/*_bench; do
  [ -x "$bench" ] || continue
  found=1
  echo "== $(basename "$bench")"
  "$bench"
  echo
done
[ "$found" -eq 1 ] || echo "no benchmark programs in $build/bench"
