#!/bin/sh
# SPDX-License-Identifier: MIT
# Records one part's counts for the summary of `make check`; does nothing
# outside it.
#   tools/check-record.sh <name> <passed> <failed> [<skipped>]
[ -n "$TORVISK_CHECK_RESULTS" ] || exit 0
mkdir -p "$TORVISK_CHECK_RESULTS"
echo "${2:-0} ${3:-0} ${4:-0}" >"$TORVISK_CHECK_RESULTS/$1.counts"
