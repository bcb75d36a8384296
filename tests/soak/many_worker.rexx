/* SPDX-License-Identifier: MIT */
/* Soak worker of the round with more named mutexes than the kernel's
   robust list could track, in one of two roles.
   hold: creates and claims `count` named mutexes, says so in its ledger
   (HELD), then sleeps holding them until it is killed.
   claim: opens the `count` mutexes the holder holds (OPEN in its ledger),
   then claims each in turn with a bound, marking its hold in the shared
   file (E, X), and releases it. Ledger: T for a claim that did not
   succeed, DONE with the counts, END. It keeps the holder's pace event
   open too, so that its close, not a sweep, ends it. */
parse arg role prefix count ledger pace shared id bound
call RxFuncAdd 'SemLoad', 'torvisk', 'SemLoad'; call SemLoad
call stream ledger, 'c', 'open write append'
if role = 'hold' then call Hold
else call Claim
exit 0

Hold:
  call SemReturnValidAlways 'YES'
  p = SemECreate(pace)
  do i = 1 to count
    m.i = Made('SemMCreate32', prefix || i, 'create' i)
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

Claim:
  call stream shared, 'c', 'open write append'
  call SemReturnValidAlways 'YES'
  p = Made('SemECreate', pace, '')
  do i = 1 to count
    m.i = Made('SemMCreate32', prefix || i, 'open' i)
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
  return

/* The handle `create` gives for the name, asked again while it gives up
   on a namespace lock held too long (640). With `what` given, a handle
   that did not come ends the worker, saying what failed. */
Made: procedure
  parse arg create, name, what
  do tries = 1 to 20
    interpret 'h =' create'(name)'
    if pos('(System Error: 640)', h) = 0 then leave
  end
  if what <> '' & left(h, 6) = 'ERROR:' then do
    say what 'failed:' h
    exit 9
  end
  return h
