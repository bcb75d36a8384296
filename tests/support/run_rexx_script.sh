#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs a REXX test script with the shared routines it lacks appended:
#   run_rexx_script.sh JOINED REGINA SCRIPT [ROUTINE...]
# writes SCRIPT and the ROUTINE files, in that order, to JOINED and runs it.
joined=$1 regina=$2
shift 2
mkdir -p "$(dirname "$joined")" && cat "$@" > "$joined" && exec "$regina" "$joined"
