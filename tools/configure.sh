#!/bin/sh
# SPDX-License-Identifier: MIT
# Configures a build tree quietly: cmake's report goes to <tree>/configure.log;
# the lines saying where Regina's add-ons are, where the modules install and
# which build flags are taken are shown, the whole log when it fails.
#   tools/configure.sh <tree> [cmake arguments...]
tree=$1
shift
mkdir -p "$tree"
if ! cmake -S . -B "$tree" "$@" >"$tree/configure.log"; then
  cat "$tree/configure.log"
  exit 1
fi
grep -E "^-- (Regina's add-on directory|Modules install into|Build flags)" "$tree/configure.log" || true
