#!/bin/sh
# SPDX-License-Identifier: MIT
# Configures a build tree quietly: cmake's report goes to <tree>/configure.log;
# the lines saying where Regina's add-ons are and where the modules install
# are shown, the whole log when the configuration fails.
#   tools/configure.sh <tree> [cmake arguments...]
tree=$1
shift
mkdir -p "$tree"
if ! cmake -S . -B "$tree" "$@" >"$tree/configure.log"; then
  cat "$tree/configure.log"
  exit 1
fi
grep -E "^-- (Regina's add-on directory|Modules install into)" "$tree/configure.log" || true
