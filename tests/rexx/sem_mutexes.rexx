/* SPDX-License-Identifier: MIT */
/* Mutex semaphores in one process: claims that do not nest, release of a
   semaphore not held, close of a claimed one, several handles on a name. */
call RxFuncAdd 'SemLoad', 'torvisk', 'SemLoad'; call SemLoad
failures = 0
tag = 'TVX' || time('S') || right(time('L'), 6) || random(1, 99999)
base = '\SEM32\' || tag || '\'

m = SemMCreate(base'A')
call check 'create', m, 'SP00000000'
call check 'release before any claim', SemMRelease(m), ''
call check 'claim a free mutex', SemMClaim(m, 500, 'NOT SHOWN'), 'CLAIMED'
call check 'claim again at once', SemMClaim(m, 0), 'CLAIMED'
call check 'one release frees it', SemMRelease(m), ''
call check 'release when not held', SemMRelease(m), ''

/* Two creates with one name: two handles on one semaphore, which this
   thread owns through either. */
m2 = SemMCreate(base'A')
call check 'second handle', m2, 'SP00000001'
call check 'claim through the first', SemMClaim(m), 'CLAIMED'
call check 'the owner claims through the second', SemMClaim(m2, 0), 'CLAIMED'
call check 'release through the second', SemMRelease(m2), ''
call check 'released for both', SemMRelease(m), ''

/* Close releases a claimed semaphore; the handle is then bad. */
call check 'claim before close', SemMClaim(m), 'CLAIMED'
call check 'close', SemMClose(m), '0'
call SemReturnValidAlways 'YES'
call check 'closed handle', SemMClaim(m),,
  'ERROR: SEM0010E: Bad handle' m 'passed in to SEMMCLAIM.'
call check 'other handle still open', SemMClaim(m2, 0) SemMRelease(m2), 'CLAIMED '

/* The kinds, through each create function. */
call check 'lower-case sem32 name', SemMCreate('\sem32\' || tag || '\lower'), 'SP00000002'
call check 'SemMCreate32 takes slashes', SemMCreate32('/SEM32/' || tag || '/S'), 'SP00000003'
call check 'SemMCreate sends slashes to the 16-bit rule', SemMCreate('/SEM32/' || tag || '/S'),,
  'ERROR: SEM0182E: Invalid mutex semaphore name.  Names must start either with "\SEM32\" or "\SEM\".'
s16 = SemMCreate('\SEM\' || tag || '\S16')
call check '16-bit through SemMCreate', s16, 'SP00000005'
call check '16-bit claim', SemMClaim(s16, 0), 'CLAIMED'
call check '16-bit claim again', SemMClaim(s16, 0), 'CLAIMED'
call check '16-bit release', SemMRelease(s16), ''
call check '16-bit release not held', SemMRelease(s16), ''
t16 = SemMCreate16('/sem/' || tag || '/T16/')
call check 'SemMCreate16 with slashes', t16, 'SP00000006'
call check '16-bit close while claimed', SemMClaim(t16) SemMClose(t16), 'CLAIMED 0'

call SemMGetAllSems 's.'
call check 'open mutexes', s.0, 4
call check 'close all', SemMCloseAll(), '0'
call SemMGetAllSems 's.'
call check 'none open', s.0, 0

call verdict

/* check, verdict: tests/rexx/routines/, appended by the test run */
