/* SPDX-License-Identifier: MIT */
/* Listing into stems: members 1..N, .NAME, the count in member 0, the
   stem text as given, old members left in place, walk order. */
call RxFuncAdd 'SemLoad', 'torvisk', 'SemLoad'; call SemLoad
failures = 0
tag = 'TVS' || time('S') || right(time('L'), 6) || random(1, 99999)

call check 'no mutexes', SemMGetAllSems('none.'), '0'
call check 'only the count', none.0 symbol('none.1'), '0 LIT'
call check 'no events', SemEGetAllSems('none.') none.0, '0 0'

do n = 0 to 4
  name.n = '\SEM32\' || tag || '\Mutex' || n
  h.n = SemMCreate(name.n)
end
call check 'five mutexes', SemMGetAllSems('five.'), '0'
call check 'count', five.0, 5
do i = 1 to 5
  n = i - 1
  call check 'member' i, five.i, h.n
  call check 'member' i 'name', five.i.name, name.n
end

/* A shorter listing into the same stem keeps the old members. */
call SemMClose h.1
call SemMClose h.3
call SemMClose h.4
call SemMGetAllSems 'five.'
call check 'count after closing three', five.0, 2
call check 'new members', five.1 five.2, h.0 h.2
call check 'old members stay', five.3 five.4 five.5, h.2 h.3 h.4
call check 'old names stay', five.5.name, name.4

/* The stem text as given: without a period, in lower case. */
call SemMGetAllSems 'sem'
call check 'no period added', sem0 sem1 sem1.name, '2' h.0 name.0
call SemMGetAllSems 'lower.case.'
call check 'nested stem text', lower.case.0 lower.case.2, '2' h.2

/* Walk order, not creation order. */
do n = 5 to 30
  h.n = SemMCreate('\SEM32\' || tag || '\Mutex' || n)
end
call SemMGetAllSems 'w.'
call check 'walk order', w.1 w.2 w.3 w.4, 'SP00000030 SP00000000 SP00000002 SP00000005'
call check 'walk count', w.0, 28
do i = 1 to w.0
  call check 'listed handle accepted' w.i, SemMClaim(w.i, 0) SemMRelease(w.i), 'CLAIMED '
end

/* Events, with a 16-bit mutex among the mutexes. */
s16 = SemMCreate('\SEM\' || tag || '\Sixteen')
e.0 = SemECreate('\SEM32\' || tag || '\Ev0')
e.1 = SemECreate('\SEM32\' || tag || '\Ev1', 'AUTORESET')
call SemEGetAllSems 'ev.'
call check 'events', ev.0 ev.1 ev.2, '2' e.0 e.1
call check 'event names', ev.1.name ev.2.name, '\SEM32\'tag'\Ev0 \SEM32\'tag'\Ev1'
call check 'listed event accepted', SemEPost(ev.2), '0'
call SemMGetAllSems 'm.'
call check 'entry 31 comes third', m.3 m.3.name, s16 '\SEM\'tag'\Sixteen'

/* A long stem text is used whole. */
long = copies('L', 300) || '.'
call SemEGetAllSems long
call check 'long stem', value(long || '0') value(long || '2'), '2' e.1

call SemMCloseAll
call SemECloseAll

call verdict

/* check, verdict: tests/rexx/routines/, appended by the test run */
