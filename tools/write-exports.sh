#!/bin/sh
# SPDX-License-Identifier: MIT
# Writes the module's version script from the function list: each entry
# point in upper case and its mixed-case alias, nothing else.
#   tools/write-exports.sh <src/frame/function_list.h> <exports.map>
list=${1:?usage: write-exports.sh <function_list.h> <exports.map>}
out=${2:?usage: write-exports.sh <function_list.h> <exports.map>}
names=$(sed -n 's/^ *X(\([A-Z0-9]*\), *\([A-Za-z0-9]*\), *k[A-Za-z]*).*/    \1;\n    \2;/p' "$list")
[ -n "$names" ] || { echo "write-exports: no functions in $list" >&2; exit 1; }
{
  echo "/* Written by tools/write-exports.sh from src/frame/function_list.h. */"
  echo "{"
  echo "  global:"
  printf '%s\n' "$names"
  echo "  local:"
  echo "    *;"
  echo "};"
} >"$out.tmp" && mv "$out.tmp" "$out"
