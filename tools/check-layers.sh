#!/bin/sh
# SPDX-License-Identifier: MIT
# Fails when an include under src/ points the wrong way between layers:
#   platform/            includes only platform/
#   platform/sem/local/  and platform/sem/cluster/ include nothing of each other
#   frame/               includes platform/ and frame/
#   sem/ proc/ util/     (the functions) include platform/, frame/ and each other
#   module/              includes anything
# Run by the build before any of the package is compiled.
#   tools/check-layers.sh <source dir> [stamp file]
src=${1:?usage: check-layers.sh <source dir> [stamp file]}/src
stamp=$2

layer_of() {
  case $1 in
    platform/sem/local/*) echo local ;;
    platform/sem/cluster/*) echo cluster ;;
    platform/*) echo platform ;;
    frame/*) echo frame ;;
    sem/* | proc/* | util/*) echo functions ;;
    module/*) echo module ;;
    *) echo other ;;
  esac
}

allowed() {  # from to
  case $1:$2 in
    *:other) return 0 ;;
    local:cluster | cluster:local) return 1 ;;
    local:* | cluster:* | platform:*)
      case $2 in local | cluster | platform) return 0 ;; esac
      return 1 ;;
    frame:platform | frame:local | frame:cluster | frame:frame) return 0 ;;
    frame:*) return 1 ;;
    functions:module) return 1 ;;
    *) return 0 ;;
  esac
}

bad=0
cd "$src" || exit 1
for file in $(find . -name '*.cc' -o -name '*.h' | sed 's|^\./||' | sort); do
  from=$(layer_of "$file")
  for target in $(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file"); do
    to=$(layer_of "$target")
    if ! allowed "$from" "$to"; then
      echo "src/$file: includes $target ($from may not use $to)" >&2
      bad=1
    fi
  done
done
[ $bad -eq 0 ] || exit 1
[ -z "$stamp" ] || : >"$stamp"
