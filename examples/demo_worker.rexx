/* SPDX-License-Identifier: MIT */
/* The second process of the demo: opens the same semaphores by name. */
call RxFuncAdd 'SemLoad', 'torvisk', 'SemLoad'
call SemLoad
lock  = SemMCreate('\sem32\torvisk\demo\lock')     /* names ignore case */
ready = SemECreate('/SEM32/TORVISK/DEMO/READY')    /* and / is \ */
call SemEPost ready
r = SemMClaim(lock, 5000, 'worker['MyProcessID()']: the lock is taken, waiting...')
say 'worker['MyProcessID()']: claim ->' r
if r = 'CLAIMED' then call SemMRelease lock
call SemEPost ready
call SemMCloseAll
call SemECloseAll
exit 0
