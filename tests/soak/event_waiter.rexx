/* SPDX-License-Identifier: MIT */
/* Soak waiter on a named event: W before each wait, R with the result and
   the seconds waited after it. As keeper it only holds the event open (so
   posts made while no waiter lives are kept) until the stop file appears.
*/
parse arg role name options ledger bound stopFile pace
call RxFuncAdd 'SemLoad', 'torvisk', 'SemLoad'; call SemLoad
call stream ledger, 'c', 'open write append'
/* A failed create shows its message rather than error 40. */
call SemReturnValidAlways 'YES'
e = SemECreate(name, options)
call SemReturnValidAlways 'NO'
if left(e, 2) <> 'EV' then do
  say 'create failed:' e
  exit 1
end
if role = 'keep' then do
  p = SemECreate(pace)
  do while stream(stopFile, 'c', 'query exists') = ''
    call SemEWait p, 100
  end
  call SemEClose p
end
else do n = 1
  if stream(stopFile, 'c', 'query exists') <> '' then leave
  call lineout ledger, 'W' n
  call time 'R'
  r = SemEWait(e, bound)
  call lineout ledger, 'R' n r time('E')
end
call SemEClose e
call lineout ledger, 'END'
exit 0
