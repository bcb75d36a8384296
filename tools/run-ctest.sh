#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs ctest in a build tree. Inside `make check` (TORVISK_CHECK_RESULTS set)
# it also records the tree's counts for the closing summary: a GoogleTest
# program counts its test cases (so a case skipped for want of root shows),
# any other test counts once.
#   tools/run-ctest.sh <tree> [ctest arguments...]
tree=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "$TORVISK_CHECK_RESULTS" ]; then
  cd "$tree" && exec ctest "$@"
fi
name=$(basename "$tree")
junit="$TORVISK_CHECK_RESULTS/$name.xml"
gtest="$TORVISK_CHECK_RESULTS/gtest-$name"
rm -rf "$junit" "$gtest"
mkdir -p "$gtest"
(cd "$tree" && GTEST_OUTPUT="xml:$gtest/" ctest --output-junit "$junit" "$@")
status=$?
[ -f "$junit" ] || exit $status

# One line per ctest test: its name (the program's, after the first dot)
# and passed, failed or skipped.
sed -n 's/.*<testcase name="\([^"]*\)".* status="\([a-z]*\)".*/\1 \2/p' "$junit" |
while read -r test result; do
  program=${test#*.}
  xml="$gtest/$program.xml"
  if [ -f "$xml" ]; then
    cases=$(grep -c '<testcase ' "$xml")
    skipped=$(grep -c '<testcase .*\(result="skipped"\|status="notrun"\)' "$xml")
    failed=$(sed -n 's/.*<testsuites [^>]*failures="\([0-9]*\)".*/\1/p' "$xml")
    failed=${failed:-0}
    # Every case passed, yet the program failed (a crash at exit, a leak
    # report, a timeout): one failure more.
    [ "$result" = fail ] && [ "$failed" -eq 0 ] && failed=1 && cases=$((cases + 1))
    echo "$((cases - failed - skipped)) $failed $skipped"
  else
    case $result in
      run) echo "1 0 0" ;;
      fail) echo "0 1 0" ;;
      *) echo "0 0 1" ;;
    esac
  fi
done | awk '{ p += $1; f += $2; s += $3 } END { print p + 0, f + 0, s + 0 }' >"$gtest/counts"
read -r passed failed skipped <"$gtest/counts"
sh "$here/check-record.sh" "$name" "$passed" "$failed" "$skipped"
exit $status
