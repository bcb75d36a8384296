/* SPDX-License-Identifier: MIT */
/* Handle strings: numbering per kind, numbers never given twice, the
   forms a handle text may take, and entries beyond one chain per bucket. */
call RxFuncAdd 'SemLoad', 'torvisk', 'SemLoad'; call SemLoad
failures = 0
tag = 'TVH' || time('S') || right(time('L'), 6) || random(1, 99999)
base = '\SEM32\' || tag || '\'

m0 = SemMCreate32(base'M0')
call check 'first mutex handle', m0, 'SP00000000'
e0 = SemECreate(base'E0')
call check 'first event handle', e0, 'EV00000000'
m1 = SemMCreate16('\SEM\' || tag || '\M1')
call check '16-bit mutexes share the numbering', m1, 'SP00000001'
call check 'failed create', failure("SemMCreate('\SEM32\')"), 'error 40'
m3 = SemMCreate(base'M3')
call check 'a failed create spends its number', m3, 'SP00000003'
e1 = SemECreate(base'E1')
call check 'events count on their own', e1, 'EV00000001'

/* Forms of a handle text. */
call check 'SP3 names entry 3', SemMClaim('SP3'), 'CLAIMED'
call check 'SP blank 3 names entry 3', SemMRelease('SP 3'), ''
call check 'SP+3 names entry 3', SemMClaim('SP+3', 0), 'CLAIMED'
call check 'SP alone names entry 0', SemMRelease('SP'), ''
call check 'released entry 3', SemMRelease(m3), ''
call check 'EV1 names event 1', SemEPost('EV1'), '0'
call check 'EV00000001 counted it', SemEQueryPostCount(e1), '1'

call SemReturnValidAlways 'YES'
bad = 'sp00000003 Sp00000003 SP00000003X SP3. SP00000002 SP00000099 EV00000000 XSP3'
do i = 1 to words(bad)
  h = word(bad, i)
  call check 'mutex handle' h, SemMClaim(h),,
    'ERROR: SEM0010E: Bad handle' h 'passed in to SEMMCLAIM.'
end
call check 'trailing blank', SemMRelease('SP3 '),,
  'ERROR: SEM0010E: Bad handle SP3  passed in to SEMMRELEASE.'
badEvents = 'ev00000000 EV00000000X EV00000007 SP00000000 SP00000001'
do i = 1 to words(badEvents)
  h = word(badEvents, i)
  call check 'event handle' h, SemEPost(h),,
    'ERROR: SEM0010E: Bad handle' h 'passed in to SEMEPOST.'
end
call SemReturnValidAlways 'NO'
call check 'bad handle raises error 40', failure("SemMClaim('sp3')"), 'error 40'
call check 'mutex handle to an event function', failure("SemEWait('SP00000000', 0)"), 'error 40'

/* A closed number is never given again. */
call check 'close entry 3', SemMClose(m3), '0'
call check 'closed handle is bad', failure("SemMClaim('"m3"')"), 'error 40'
m4 = SemMCreate(base'M3')
call check 'a new create after a close', m4, 'SP00000004'
call check 'close event 0', SemEClose(e0), '0'
call check 'next event number', SemECreate(base'E0'), 'EV00000002'

/* Thirty more mutexes: 34 open at once, chains longer than one node. */
do n = 5 to 34
  h.n = SemMCreate(base'N'n)
  call check 'handle' n, h.n, 'SP' || right(n, 8, '0')
end
open = m0 m1 m4
do n = 5 to 34
  open = open h.n
end
do i = 1 to words(open)
  h = word(open, i)
  call check 'claim' h, SemMClaim(h, 0), 'CLAIMED'
  call check 'release' h, SemMRelease(h), ''
end
call SemMGetAllSems 'all.'
call check 'all open mutexes listed', all.0, words(open)
call check 'walk starts in bucket 0, newest first', all.1 all.2 all.3 all.4, ,
  'SP00000030 SP00000000 SP00000031 SP00000001'

/* Close all: every handle goes. */
call check 'SemMCloseAll', SemMCloseAll(), '0'
do i = 1 to words(open)
  call check 'gone' word(open, i), failure("SemMRelease('"word(open, i)"')"), 'error 40'
end
call check 'numbers keep growing after close all', SemMCreate(base'M0'), 'SP00000035'
call check 'SemECloseAll', SemECloseAll(), '0'
call check 'event gone', failure("SemEPost('"e1"')"), 'error 40'
call check 'SemMCloseAll again', SemMCloseAll(), '0'
call check 'SemMCloseAll on nothing', SemMCloseAll(), '0'

call verdict

/* check, failure, verdict: tests/rexx/routines/, appended by the test run */
