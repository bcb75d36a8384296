/* SPDX-License-Identifier: MIT */
/* Soak worker for a named mutex of either kind: claim with a bound, append
   one numbered line to the shared file while holding, release. Every step
   goes to the worker's own ledger first, so the driver can account for a
   kill at any point. Lines are written with one write each, in append mode.

   Shared file: E (entered), L (the numbered line), X (leaving), Q (exits
   while holding). Ledger: C (claim result and seconds waited), I (about to
   append), D (appended), F (forks while holding), Q (exits while
   holding), END.

   With forkPercent above 0, that share of the holds forks a child without
   exec while holding (through the tests' own forking function): the child
   ends at once, or first tries to let go of what it inherited; either
   way the parent still holds.
*/
parse arg kind name shared ledger id bound holdMs pauseMs exitAfter stopFile pace forkPercent
call RxFuncAdd 'SemLoad', 'torvisk', 'SemLoad'; call SemLoad
if forkPercent = '' then forkPercent = 0
if forkPercent > 0 then do
  call RxFuncAdd 'TvFork', 'tvforktest', 'TVFORK'
  call RxFuncAdd 'TvWait', 'tvforktest', 'TVWAIT'
end
call stream shared, 'c', 'open write append'
call stream ledger, 'c', 'open write append'
/* A create waits for the namespace lock only so long; a worker frozen by
   the driver while it held the lock makes it give up (640): try again. */
call SemReturnValidAlways 'YES'
do tries = 1 to 20
  if kind = 16 then m = SemMCreate16(name)
  else m = SemMCreate32(name)
  if pos('(System Error: 640)', m) = 0 then leave
end
call SemReturnValidAlways 'NO'
if left(m, 6) = 'ERROR:' then do
  say 'create failed:' m
  exit 9
end
/* Never posted: waiting on it is a sleep. */
call SemReturnValidAlways 'YES'
do tries = 1 to 20
  p = SemECreate(pace)
  if pos('(System Error: 640)', p) = 0 then leave
end
call SemReturnValidAlways 'NO'
if left(p, 6) = 'ERROR:' then do
  say 'create failed:' p
  exit 9
end
n = 0
do forever
  if stream(stopFile, 'c', 'query exists') <> '' then leave
  n = n + 1
  call time 'R'
  r = SemMClaim(m, bound)
  call lineout ledger, 'C' n r time('E')
  if r <> 'CLAIMED' then iterate
  call lineout shared, 'E' id n
  call lineout ledger, 'I' n
  call lineout shared, 'L' id n
  call lineout ledger, 'D' n
  if forkPercent > 0 then if random(1, 100) <= forkPercent then call ForkWhileHolding
  if holdMs > 0 then call SemEWait p, random(0, holdMs)
  if n = exitAfter then do
    /* Ends holding it: the module's end has to let it go. */
    call lineout ledger, 'Q' n
    call lineout shared, 'Q' id n
    exit 0
  end
  call lineout shared, 'X' id n
  call SemMRelease m
  if pauseMs > 0 then call SemEWait p, random(0, pauseMs)
end
call SemMClose m
call SemEClose p
call lineout ledger, 'END' n
exit 0

ForkWhileHolding:
  call lineout ledger, 'F' n
  if random(0, 1) = 0 then do
    /* The child calls exit() at once: its exit handlers run. */
    call TvFork 'EXIT'
    return
  end
  child = TvFork()
  if child = 0 then do
    /* Through the handles it inherited: each is refused. */
    call SemReturnValidAlways 'YES'
    call SemMRelease m
    call SemMClose m
    call SemEPost p
    exit 0
  end
  call TvWait child
  return
