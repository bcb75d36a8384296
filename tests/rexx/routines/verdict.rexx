/* SPDX-License-Identifier: MIT */
/* Appended to each test script that has no verdict routine of its own.
   Ends the script: 1 when a check failed, saying how many, else 0. */
verdict: procedure expose failures
  if failures > 0 then do
    say failures 'check(s) failed'
    exit 1
  end
  say 'all checks passed'
  exit 0
