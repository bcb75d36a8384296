/* SPDX-License-Identifier: MIT */
/* Soak worker: creates and claims `count` named mutexes, says so in its
   ledger (HELD), then sleeps holding them until it is killed. */
parse arg prefix count ledger pace
call RxFuncAdd 'SemLoad', 'torvisk', 'SemLoad'; call SemLoad
call stream ledger, 'c', 'open write append'
call SemReturnValidAlways 'YES'
p = SemECreate(pace)
do i = 1 to count
  /* A create gives up on a namespace lock held too long (640): again. */
  do tries = 1 to 20
    m.i = SemMCreate32(prefix || i)
    if pos('(System Error: 640)', m.i) = 0 then leave
  end
  if left(m.i, 6) = 'ERROR:' then do
    say 'create' i 'failed:' m.i
    exit 9
  end
  r = SemMClaim(m.i, 0)
  if r <> 'CLAIMED' then do
    say 'claim' i 'gave' r
    exit 9
  end
end
call lineout ledger, 'HELD' count
do forever
  call SemEWait p, 1000
end
