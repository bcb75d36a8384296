/* SPDX-License-Identifier: MIT */
/* TORVISK demo: two processes share a named mutex and an event.
   Run with `make demo`, or `regina examples/demo.rexx` once installed. */
call RxFuncAdd 'SemLoad', 'torvisk', 'SemLoad'
call SemLoad
say SemVersion()

parse source . . me
here = left(me, lastpos('/', me))

lock  = SemMCreate('\SEM32\TORVISK\DEMO\LOCK')
ready = SemECreate('\SEM32\TORVISK\DEMO\READY')
pause = SemECreate('\SEM32\TORVISK\DEMO\PAUSE')   /* never posted: a sleep */
say 'main  ['MyProcessID()']: lock is' lock', event is' ready
say 'main  ['MyProcessID()']: claim ->' SemMClaim(lock)

address system 'regina "'here'demo_worker.rexx" &'

call SemEWait ready, 10000
call SemEReset ready
say 'main  ['MyProcessID()']: the worker runs; holding the lock a second longer'
call SemEWait pause, 1000
call SemMRelease lock
say 'main  ['MyProcessID()']: released the lock'

if SemEWait(ready, 10000) = 'CLAIMED' then
  say 'main  ['MyProcessID()']: the worker is done'
else
  say 'main  ['MyProcessID()']: the worker did not answer'

call ProcessIDsOf 'regina', 'ids.'
say 'main  ['MyProcessID()']: regina processes now running:' ids.0
say 'main  ['MyProcessID()']: checksum of "abc" is' ChecksumString('abc')
call SemMCloseAll
call SemECloseAll
exit 0
