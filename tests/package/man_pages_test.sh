#!/bin/sh
# SPDX-License-Identifier: MIT
# The built man pages format cleanly with man -l, and torvisk(7) has an
# entry for every function the module exports.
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
# torvisk(7) is the function reference: every function of the list the
# module is built from heads an entry of its FUNCTIONS section (the term of
# a definition, indented as one), and nothing else is listed there.
page="$build/man/torvisk.7"
if [ -f "$page" ]; then
  out=$(MANWIDTH=200 MANPAGER=cat LC_ALL=C man -l "$page" 2>/dev/null)
  functions=$(printf '%s\n' "$out" | awk '/^FUNCTIONS$/ { on = 1; next } /^[A-Z][A-Z ]*$/ { on = 0 } on')
  [ -n "$functions" ] || fail "torvisk(7) has no FUNCTIONS section"
  entries=$(printf '%s\n' "$functions" | sed -n 's/^       \([A-Za-z0-9]*\)(.*/\1/p' | sort)
  listed=$(sed -n 's/^ *X([A-Z0-9]*, *\([A-Za-z0-9]*\),.*/\1/p' "$source/src/frame/function_list.h" | sort)
  [ "$(printf '%s\n' "$listed" | wc -l)" -ge 35 ] || fail "read too few functions from function_list.h"
  for name in $listed; do
    printf '%s\n' "$entries" | grep -qx "$name" || fail "torvisk(7) has no entry for $name"
  done
  for name in $entries; do
    printf '%s\n' "$listed" | grep -qx "$name" || fail "torvisk(7) has an entry for $name, which the module does not have"
  done
  [ "$(printf '%s\n' "$entries" | uniq -d)" = "" ] || fail "torvisk(7) has two entries for $(printf '%s\n' "$entries" | uniq -d)"
fi
[ "$failures" -eq 0 ] || exit 1
echo "man pages fine"
