#!/bin/sh
# SPDX-License-Identifier: MIT
# The closing line of `make check`: the counts every step recorded, summed.
# A step that failed without recording a failure (a build that broke, a
# crash before any count) counts as one failed.
#   tools/check-summary.sh <results> <step>... -- <failed step>...
results=$1
shift
steps=""
while [ $# -gt 0 ] && [ "$1" != "--" ]; do steps="$steps $1"; shift; done
[ "$1" = "--" ] && shift
failed_steps="$*"
passed=0 failed=0 skipped=0
for step in $steps; do
  step_failed=0
  for counts in "$results/$step"/*.counts; do
    [ -f "$counts" ] || continue
    read -r p f s <"$counts"
    passed=$((passed + p)); step_failed=$((step_failed + f)); skipped=$((skipped + s))
  done
  case " $failed_steps " in
    *" $step "*)
      if [ "$step_failed" -eq 0 ]; then
        echo "make check: step $step failed"
        step_failed=1
      fi ;;
  esac
  failed=$((failed + step_failed))
done
line="make check: $passed passed, $failed failed"
[ "$skipped" -gt 0 ] && line="$line, $skipped skipped"
echo "$line"
[ "$failed" -eq 0 ]
