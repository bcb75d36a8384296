/* SPDX-License-Identifier: MIT */
/* Every refusal of the semaphore functions: error 40 with the switch off,
   the message text with completion 0 with it on. */
call RxFuncAdd 'SemLoad', 'torvisk', 'SemLoad'; call SemLoad
failures = 0
tag = 'TVM' || time('S') || right(time('L'), 6) || random(1, 99999)
m = SemMCreate('\SEM32\' || tag || '\M')
e = SemECreate('\SEM32\' || tag || '\E')
long = copies('x', 300)  /* longer than a name may be: the system refuses it */

/* x.i: a refused call; y.i: its message. Cases written 'k = n - 1; y.n = y.k'
   share the message of the case before. */
n = 0
n = n + 1; x.n = "SemMCreate()"
y.n = 'SEM0180E: SEMMCREATE must have one argument consisting solely of the mutex semaphore name to create.'
n = n + 1; x.n = "SemMCreate('\SEM32\A', 'B')"; k = n - 1; y.n = y.k
n = n + 1; x.n = "SemMCreate('\SEM32\')"
y.n = 'SEM0182E: Invalid mutex semaphore name.  Names must start either with "\SEM32\" or "\SEM\".'
n = n + 1; x.n = "SemMCreate('/SEM32/X')"; y.n = y.3   /* goes to the 16-bit kind */
n = n + 1; x.n = "SemMCreate('')"; y.n = y.3
n = n + 1; x.n = "SemMCreate(,)"; y.n = y.1
n = n + 1; x.n = "SemMCreate32()"
y.n = 'SEM0110E: SEMMCREATE32 must have only one argument consisting of the 32-bit mutex semaphore name to create.'
n = n + 1; x.n = "SemMCreate32('\SEM\X')"
y.n = 'SEM0112E: Invalid 32-bit mutex semaphore name.  Names must start with "\SEM32\".'
n = n + 1; x.n = "SemMCreate32('\SEM32\X\')"; k = n - 1; y.n = y.k
n = n + 1; x.n = "SemMCreate32('a', 'b')"; y.n = y.7
n = n + 1; x.n = "SemMCreate16('a', 'b')"
y.n = 'SEM0120E: SEMMCREATE16 must have only one argument consisting of the 16-bit mutex semaphore name to create'
n = n + 1; x.n = "SemMCreate16('\SEM32\X')"
y.n = 'SEM0122E: Invalid 16-bit mutex semaphore name.  Names must start with "\SEM\".'
n = n + 1; x.n = "SemMClaim()"
y.n = 'SEM0160E: SEMMCLAIM requires 1 to 3 parameters to claim a mutex semaphore.'
n = n + 1; x.n = "SemMClaim(m, 1, 'x', 'y')"; k = n - 1; y.n = y.k
n = n + 1; x.n = "SemMClaim('SP99')"; y.n = 'SEM0010E: Bad handle SP99 passed in to SEMMCLAIM.'
n = n + 1; x.n = "SemMClaim(e, 0)"; y.n = 'SEM0010E: Bad handle' e 'passed in to SEMMCLAIM.'
n = n + 1; x.n = "SemMClaim(, 5)"; y.n = 'SEM0010E: Bad handle  passed in to SEMMCLAIM.'
n = n + 1; x.n = "SemMClaim(m || '00'x || '1')"; y.n = 'SEM0010E: Bad handle' m 'passed in to SEMMCLAIM.'
n = n + 1; x.n = "SemMRelease()"
y.n = 'SEM0170E: SEMMRELEASE requires the handle to a mutex semaphore to release it.'
n = n + 1; x.n = "SemMRelease(m, m)"; k = n - 1; y.n = y.k
n = n + 1; x.n = "SemMRelease('SP1')"; y.n = 'SEM0010E: Bad handle SP1 passed in to SEMMRELEASE.'
n = n + 1; x.n = "SemMClose()"
y.n = 'SEM0130E: SEMMCLOSE requires the handle to a mutex semaphore to close it.'
n = n + 1; x.n = "SemMClose(e)"; y.n = 'SEM0010E: Bad handle' e 'passed in to SEMMCLOSE.'
n = n + 1; x.n = "SemMCloseAll(1)"; y.n = 'SEM0012E: SEMMCLOSEALL cannot have parameters.'
n = n + 1; x.n = "SemMCloseAll(,1)"; k = n - 1; y.n = y.k
n = n + 1; x.n = "SemECreate()"
y.n = 'SEM0300E: SEMECREATE must have at least one argument consisting of the 32-bit event semaphore name to create, and, optionally "POSTONE" and "AUTORESET".'
n = n + 1; x.n = "SemECreate('\SEM32\A', 'POSTONE', 'AUTORESET', 'X')"; k = n - 1; y.n = y.k
n = n + 1; x.n = "SemECreate('\SEM\X')"
y.n = 'SEM0302E: Invalid 32-bit event semaphore name.  Names must start with "\SEM32\".'
n = n + 1; x.n = "SemECreate('\SEM32\', 'POSTONE')"; k = n - 1; y.n = y.k
/* A NUL byte ends the name's C string, which would name another semaphore. */
n = n + 1; x.n = "SemMCreate('\SEM32\A' || '00'x || 'B')"; y.n = y.3
n = n + 1; x.n = "SemMCreate('\SEM\A' || '00'x)"; y.n = y.3
n = n + 1; x.n = "SemMCreate32('\SEM32\A' || '00'x || 'B')"; y.n = y.8
n = n + 1; x.n = "SemMCreate16('\SEM\A' || '00'x || 'B')"; y.n = y.12
n = n + 1; x.n = "SemECreate('\SEM32\A' || '00'x || 'B', 'POSTONE')"
y.n = 'SEM0302E: Invalid 32-bit event semaphore name.  Names must start with "\SEM32\".'
/* Keywords and stems with a NUL byte: refused, never read up to it. */
n = n + 1; x.n = "SemECreate('\SEM32\' || tag || 'N', 'X' || '00'x || 'POSTONE')"
y.n = 'SEM0300E: SEMECREATE must have at least one argument consisting of the 32-bit event semaphore name to create, and, optionally "POSTONE" and "AUTORESET".'
n = n + 1; x.n = "SemECreate('\SEM32\' || tag || 'N', 'POSTONE' || '00'x || 'AUTORESET')"; k = n - 1; y.n = y.k
n = n + 1; x.n = "SemECreate('\SEM32\' || tag || 'N', 'POSTONE', 'AUTORESET' || '00'x)"; k = n - 1; y.n = y.k
n = n + 1; x.n = "SemMGetAllSems('Q.' || '00'x || 'junk')"
y.n = 'SEM0190E: SEMMGETALLSEMS must have one argument consisting solely of the stem to use.'
n = n + 1; x.n = "SemEGetAllSems('Q.' || '00'x)"
y.n = 'SEM0190E: SEMEGETALLSEMS must have one argument consisting solely of the stem to use.'
n = n + 1; x.n = "SemMCreate('\SEM32\'long)"
y.n = 'SEM0184E: Unknown error creating mutex sempahore. (System Error: 123)'
n = n + 1; x.n = "SemMCreate('\SEM\'long)"; k = n - 1; y.n = y.k
n = n + 1; x.n = "SemMCreate32('\SEM32\'long)"
y.n = 'SEM0114E: Unknown error creating mutex semaphore. (System Error: 123)'
n = n + 1; x.n = "SemMCreate16('\SEM\'long)"
y.n = 'SEM0124E: Unknown error creating 16-bit mutex semaphore. (System Error: 123)'
n = n + 1; x.n = "SemECreate('\SEM32\'long, 'POSTONE')"
y.n = 'SEM0304E: Unknown error creating event semaphore. (System Error: 123)'
n = n + 1; x.n = "SemEPost()"
y.n = 'SEM0320E: SEMEPOST requires the handle to an event semaphore to post it.'
n = n + 1; x.n = "SemEPost(m)"; y.n = 'SEM0010E: Bad handle' m 'passed in to SEMEPOST.'
n = n + 1; x.n = "SemEPost(e || '00'x)"; y.n = 'SEM0010E: Bad handle' e 'passed in to SEMEPOST.'
n = n + 1; x.n = "SemEClose(e || '00'x)"; y.n = 'SEM0010E: Bad handle' e 'passed in to SEMECLOSE.'
n = n + 1; x.n = "SemEReset(e, 1)"
y.n = 'SEM0330E: SEMERESET requires the handle to an event semaphore to reset it.'
n = n + 1; x.n = "SemEReset('EV7')"; y.n = 'SEM0010E: Bad handle EV7 passed in to SEMERESET.'
n = n + 1; x.n = "SemEQueryPostCount()"
y.n = 'SEM0350E: SEMEQUERYPOSTCOUNT requires the handle to an event semaphore to query its post count.'
n = n + 1; x.n = "SemEQueryPostCount(m)"; y.n = 'SEM0010E: Bad handle' m 'passed in to SEMEQUERYPOSTCOUNT.'
n = n + 1; x.n = "SemEWait()"
y.n = 'SEM0340E: SEMEWAIT requires 1 to 3 parameters to wait on an event semaphore.'
n = n + 1; x.n = "SemEWait(e, 0, 'x', 'y')"; k = n - 1; y.n = y.k
n = n + 1; x.n = "SemEWait(m, 0)"; y.n = 'SEM0010E: Bad handle' m 'passed in to SEMEWAIT.'
n = n + 1; x.n = "SemEClose()"
y.n = 'SEM0310E: SEMECLOSE requires the handle to an event semaphore to close it.'
n = n + 1; x.n = "SemEClose('ev00000000')"; y.n = 'SEM0010E: Bad handle ev00000000 passed in to SEMECLOSE.'
n = n + 1; x.n = "SemECloseAll('x')"; y.n = 'SEM0012E: SEMECLOSEALL cannot have parameters.'
n = n + 1; x.n = "SemLogState()"
y.n = 'SEM0140E: SEMLOGSTATE requires the filename to log to as a parameter.'
n = n + 1; x.n = "SemMLogState('a', 'b')"
y.n = 'SEM0140E: SEMMLOGSTATE requires the filename to log to as a parameter.'
n = n + 1; x.n = "SemELogState()"
y.n = 'SEM0140E: SEMELOGSTATE requires the filename to log to as a parameter.'
n = n + 1; x.n = "SemLogState('/nonexistent-torvisk-dir/state.log')"
y.n = 'SEM0142E: Could not open file "/nonexistent-torvisk-dir/state.log".'
n = n + 1; x.n = "SemMGetAllSems()"
y.n = 'SEM0190E: SEMMGETALLSEMS must have one argument consisting solely of the stem to use.'
n = n + 1; x.n = "SemEGetAllSems('a.', 'b.')"
y.n = 'SEM0190E: SEMEGETALLSEMS must have one argument consisting solely of the stem to use.'

/* Switch off: each raises error 40. */
do i = 1 to n
  call check 'off:' x.i, failure(x.i), 'error 40'
end
/* Switch on: each comes back as the message text. */
call SemReturnValidAlways 'YES'
do i = 1 to n
  call check 'on:' x.i, failure(x.i), 'value "ERROR: 'y.i'"'
end

/* None of the refusals changed anything: the two handles still work and
   failed creates left no entry behind. */
call check 'mutex still open', SemMClaim(m, 0), 'CLAIMED'
call check 'mutex release', SemMRelease(m), ''
call check 'event still open', SemEPost(e), '0'
call SemMGetAllSems 'ms.'
call check 'one mutex entry', ms.0 ms.1, '1' m
call SemEGetAllSems 'es.'
call check 'one event entry', es.0 es.1, '1' e
call check 'a stem with a NUL filled nothing', symbol('Q.0'), 'LIT'
call check 'after close all the mutex is gone', SemMCloseAll() SemMRelease(m),,
  '0 ERROR: SEM0010E: Bad handle' m 'passed in to SEMMRELEASE.'

call verdict

/* Evaluates an expression; 'error N' when it raises a REXX error. */
failure: procedure expose m e long
  parse arg expression
  signal on syntax name failed
  interpret 'value =' expression
  return 'value "'value'"'
failed:
  return 'error' rc

/* check, verdict: tests/rexx/routines/, appended by the test run */
