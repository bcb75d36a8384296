#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs every fuzz harness of a fuzzing build for SECONDS each, several at a
# time, starting from its seed corpus (tests/fuzz/corpus/<name>/). Inputs
# the fuzzer finds on the way go to BUILD/fuzz-work/, never into the seeds.
# Prints one line per harness and a closing count; exits non-zero on any
# crash, leak, timeout or sanitizer report.
#
#   tools/run-fuzzers.sh [BUILD [SECONDS]]      (JOBS=n to bound the parallelism)
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build-fuzz}" && pwd) || exit 2
seconds=${2:-10}
jobs=${JOBS:-$(nproc)}
work="$build/fuzz-work"

# One harness: its log and its findings in its own folder.
if [ "${TORVISK_FUZZ_ONE:-}" ]; then
  bin=$TORVISK_FUZZ_ONE
  name=${bin##*/fuzz_}
  dir="$work/$name"
  rm -rf "$dir/artifacts"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  set -- "$dir/corpus"
  [ -d "$root/tests/fuzz/corpus/$name" ] && set -- "$@" "$root/tests/fuzz/corpus/$name"
  UBSAN_OPTIONS=print_stacktrace=1 ASAN_OPTIONS=detect_leaks=1 \
    "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$dir/artifacts/" -print_final_stats=1 "$@" >"$dir/log" 2>&1
  rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log")
  {
    if [ $rc -eq 0 ]; then
      echo "fuzz_$name: passed (${runs:-0} runs in ${seconds}s)"
    else
      echo "fuzz_$name: FAILED (exit $rc), log $dir/log"
      grep -E "ERROR|SUMMARY|check failed|runtime error|Test unit written" "$dir/log" |
        head -8 | sed 's/^/  /'
    fi
  } >"$dir/result"
  exit 0
fi

mkdir -p "$work"
list="$work/harnesses"
: >"$list"
for bin in "$build"/tests/fuzz/fuzz_*; do
  [ -x "$bin" ] && printf '%s\n' "$bin" >>"$list"
done
if [ ! -s "$list" ]; then
  echo "no fuzz harnesses in $build/tests/fuzz"
  exit 2
fi
xargs -P "$jobs" -I{} env TORVISK_FUZZ_ONE={} sh "$0" "$build" "$seconds" <"$list"
passed=0
failed=0
while IFS= read -r bin; do
  result="$work/${bin##*/fuzz_}/result"
  if [ -f "$result" ] && grep -q ': passed' "$result"; then
    passed=$((passed + 1))
    cat "$result"
  else
    failed=$((failed + 1))
    if [ -f "$result" ]; then cat "$result"; else echo "${bin##*/}: FAILED (did not run)"; fi
  fi
  rm -f "$result"
done <"$list"
echo "fuzz: $passed passed, $failed failed"
sh "$root/tools/check-record.sh" fuzz "$passed" "$failed"
[ "$failed" -eq 0 ]
