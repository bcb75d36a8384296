/* SPDX-License-Identifier: MIT */
/* One soak poster run on a named event. Q0: the post count found. post:
   count posts, each between P+ and P- (with the count after it). pulse:
   the same, then a reset (Z with the count it cleared). reset: Z alone.
*/
parse arg action name options ledger count
call RxFuncAdd 'SemLoad', 'torvisk', 'SemLoad'; call SemLoad
call stream ledger, 'c', 'open write append'
call SemReturnValidAlways 'YES'
e = SemECreate(name, options)
call SemReturnValidAlways 'NO'
if left(e, 2) <> 'EV' then do
  say 'create failed:' e
  exit 1
end
call lineout ledger, 'Q0' SemEQueryPostCount(e)
if action = 'post' | action = 'pulse' then do i = 1 to count
  call lineout ledger, 'P+' i
  call SemEPost e
  call lineout ledger, 'P-' i SemEQueryPostCount(e)
end
if action = 'pulse' | action = 'reset' then call lineout ledger, 'Z' SemEReset(e)
call SemEClose e
call lineout ledger, 'END'
exit 0
