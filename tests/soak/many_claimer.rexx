/* SPDX-License-Identifier: MIT */
/* Soak worker: opens `count` named mutexes that another process holds
   (OPEN in its ledger), then claims each in turn with a bound, marking
   its hold in the shared file (E, X), and releases it. Ledger: T for a
   claim that did not succeed, DONE with the counts, END. It keeps the
   holder's pace event open too, so that its close, not a sweep, ends it. */
parse arg prefix count ledger shared id bound pace
call RxFuncAdd 'SemLoad', 'torvisk', 'SemLoad'; call SemLoad
call stream ledger, 'c', 'open write append'
call stream shared, 'c', 'open write append'
call SemReturnValidAlways 'YES'
do tries = 1 to 20
  p = SemECreate(pace)
  if pos('(System Error: 640)', p) = 0 then leave
end
do i = 1 to count
  do tries = 1 to 20
    m.i = SemMCreate32(prefix || i)
    if pos('(System Error: 640)', m.i) = 0 then leave
  end
  if left(m.i, 6) = 'ERROR:' then do
    say 'open' i 'failed:' m.i
    exit 9
  end
end
call SemReturnValidAlways 'NO'
call lineout ledger, 'OPEN'
claimed = 0
failed = 0
do i = 1 to count
  r = SemMClaim(m.i, bound)
  if r <> 'CLAIMED' then do
    failed = failed + 1
    call lineout ledger, 'T' i r
    iterate
  end
  claimed = claimed + 1
  call lineout shared, 'E' id i
  call lineout shared, 'X' id i
  call SemMRelease m.i
end
call lineout ledger, 'DONE' claimed failed
do i = 1 to count
  call SemMClose m.i
end
call SemEClose p
call lineout ledger, 'END'
exit 0
