#!/bin/sh
# SPDX-License-Identifier: MIT
# Fails when an include under src/ points the wrong way between layers:
#   platform/            includes only platform/
#   platform/sem/local/  and platform/sem/cluster/ include nothing of each other;
#                        their headers are included only inside the backend
#                        itself and by platform/sem/semaphores.cc, which routes
#                        to them (outside src/: tools/torvisk-sem.cc, the
#                        inspector, and the tests and benchmarks)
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

includes() {  # file
  sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$1"
}

# A backend's headers: its own files and the router only.
backend_user() {  # from-layer file to-layer
  case $3 in local | cluster) ;; *) return 0 ;; esac
  [ "$1" = "$3" ] || [ "$2" = platform/sem/semaphores.cc ]
}

bad=0
cd "$src" || exit 1
for file in $(find . -name '*.cc' -o -name '*.h' | sed 's|^\./||' | sort); do
  from=$(layer_of "$file")
  for target in $(includes "$file"); do
    to=$(layer_of "$target")
    if ! allowed "$from" "$to"; then
      echo "src/$file: includes $target ($from may not use $to)" >&2
      bad=1
    elif ! backend_user "$from" "$file" "$to"; then
      echo "src/$file: includes $target (only platform/sem/semaphores.cc uses a backend's headers)" >&2
      bad=1
    fi
  done
done
# The tools: only the inspector reads the backends' reports.
for file in $(cd ../tools && find . -name '*.cc' -o -name '*.h' | sed 's|^\./||' | sort); do
  [ "$file" = torvisk-sem.cc ] && continue
  for target in $(includes "../tools/$file"); do
    case $(layer_of "$target") in
      local | cluster)
        echo "tools/$file: includes $target (only tools/torvisk-sem.cc uses a backend's headers)" >&2
        bad=1 ;;
    esac
  done
done
[ $bad -eq 0 ] || exit 1
[ -z "$stamp" ] || : >"$stamp"
