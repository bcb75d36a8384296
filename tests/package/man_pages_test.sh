#!/bin/sh
# SPDX-License-Identifier: MIT
# The built man pages format cleanly with man -l, and torvisk(7) has a line
# for every function the module exports.
#   man_pages_test.sh <build dir> <source dir>
set -u
build=$1 source=$2
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
for md in "$source"/man/*.md; do
  page=$(basename "$md" .md)
  built="$build/man/$page"
  [ -f "$built" ] || { fail "$page was not built"; continue; }
  out=$(MANWIDTH=80 MANPAGER=cat LC_ALL=C.UTF-8 man --warnings -l "$built" 2>"$build/man/$page.err")
  [ $? -eq 0 ] || fail "$page: man -l failed"
  [ -s "$build/man/$page.err" ] && fail "$page: warnings: $(cat "$build/man/$page.err")"
  for heading in NAME SYNOPSIS DESCRIPTION; do
    printf '%s\n' "$out" | grep -qx "$heading" || fail "$page: no $heading section"
  done
  gzip -t "$built.gz" 2>/dev/null || fail "$page.gz is not a gzip file"
done
page="$build/man/torvisk.7"
if [ -f "$page" ]; then
  out=$(MANWIDTH=200 MANPAGER=cat LC_ALL=C man -l "$page" 2>/dev/null)
  for name in $(sed -n 's/^ *X([A-Z0-9]*, *\([A-Za-z0-9]*\),.*/\1/p' "$source/src/frame/function_list.h"); do
    printf '%s\n' "$out" | grep -qE "^ +[^ ]+ $name\\(" || fail "torvisk(7) has no line for $name"
  done
fi
[ "$failures" -eq 0 ] || exit 1
echo "man pages fine"
