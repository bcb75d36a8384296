#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs every benchmark program of a build directory, one after another, and
# collects the rows they print into one markdown table, BUILD/bench-results.md.
#
# The semaphore benchmarks fill the per-user semaphore directory with tens of
# thousands of names, and regutil's with System V semaphores: where unshare
# allows it, the run goes on in a mount and IPC namespace of its own with a
# fresh /dev/shm, so that nothing it makes is seen by anyone else.
set -e
build=${1:-build}
if [ -z "$TORVISK_BENCH_PRIVATE_SHM" ]; then
  if [ "$(id -u)" = 0 ]; then private="unshare --mount --ipc"
  else private="unshare --map-root-user --mount --ipc"; fi
  shm='mount -t tmpfs -o mode=1777 tmpfs /dev/shm'
  if $private sh -c "$shm" 2>/dev/null; then
    export TORVISK_BENCH_PRIVATE_SHM=1
    exec $private sh -c "$shm && exec sh \"\$0\" \"\$1\"" "$0" "$build"
  fi
  echo "note: no private /dev/shm (unshare refused); the namespace-filling cases are skipped"
  export TORVISK_BENCH_PRIVATE_SHM=0
fi

export REGINA_ADDON_DIR="$(cd "$build" && pwd)"
export LD_LIBRARY_PATH="$REGINA_ADDON_DIR${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
export TORVISK_BENCH_TABLE="$rows"
started=$(date -u '+%Y-%m-%d %H:%M UTC')
found=0
for bench in "$build"/bench/*_bench; do
  [ -x "$bench" ] || continue
  found=1
  echo "== $(basename "$bench")"
  "$bench"
  echo
done
if [ "$found" -ne 1 ]; then
  echo "no benchmark programs in $build/bench"
  exit 0
fi

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null)
table="$build/bench-results.md"
{
  echo "Measured by \`make bench\` in one run, started $started, on $(nproc) CPUs" \
       "(${cpu:-unknown}), ${type:-default} build, Regina $(regina -v 2>&1 | head -n 1)."
  echo "Ratio: TORVISK's time per operation over the reference's (below 1.00x TORVISK is faster)."
  echo
  echo "| figure | what is timed | TORVISK | reference | ratio |"
  echo "|---|---|---|---|---|"
  cat "$rows"
} > "$table"
echo "== the table ($table)"
cat "$table"
