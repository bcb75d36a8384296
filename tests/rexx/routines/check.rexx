/* SPDX-License-Identifier: MIT */
/* Appended to each test script that has no check routine of its own.
   Counts a check whose value is not exactly the one expected in the
   script's `failures` and says which. */
check: procedure expose failures
  parse arg what, got, expected
  if got == expected then return
  failures = failures + 1
  say 'FAIL' what': got "'got'", expected "'expected'"'
  return
