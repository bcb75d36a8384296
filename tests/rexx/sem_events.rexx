/* SPDX-License-Identifier: MIT */
/* Event semaphores in one process: kinds, post counts, reset, waits with
   and without a timeout, the waiting text, close. */
call RxFuncAdd 'SemLoad', 'torvisk', 'SemLoad'; call SemLoad
failures = 0
tag = 'TVE' || time('S') || right(time('L'), 6) || random(1, 99999)
base = '\SEM32\' || tag || '\'

e = SemECreate(base'PLAIN')
call check 'plain event handle', e, 'EV00000000'
call check 'new event is reset', SemEQueryPostCount(e), '0'
call check 'wait with timeout 0 on a reset event', SemEWait(e, 0), 'TIMEOUT'
call check 'timeout without digits reads 0', SemEWait(e, 'soon'), 'TIMEOUT'
call time 'R'
call check 'wait 200 ms', SemEWait(e, 200), 'TIMEOUT'
elapsed = time('E')
call check 'waited about the timeout', elapsed >= 0.15, 1
call check 'three posts', SemEPost(e) SemEPost(e) SemEPost(e), '0 0 0'
call check 'post count 3', SemEQueryPostCount(e), '3'
call check 'query does not reset', SemEQueryPostCount(e), '3'
call check 'posted event passes', SemEWait(e), 'CLAIMED'
call check 'plain event stays posted', SemEWait(e, 0), 'CLAIMED'
call check 'reset gives the count', SemEReset(e), '3'
call check 'second reset gives 0', SemEReset(e), '0'
call check 'reset event times out', SemEWait(e, '0x1'), 'TIMEOUT'

/* The same name again: a second handle on the same event. */
e2 = SemECreate(base'PLAIN', 'AUTORESET')
call check 'second handle', e2, 'EV00000001'
call check 'post through one handle', SemEPost(e2), '0'
call check 'seen through the other', SemEQueryPostCount(e), '1'
call check 'opened event keeps its plain kind', SemEWait(e, 0) SemEWait(e2, 0), 'CLAIMED CLAIMED'
call SemEReset e

/* Auto-reset: a post that finds nobody waiting is kept for the next wait,
   which takes it and resets the event. */
a = SemECreate(base'AUTO', 'autoreset')
call check 'auto-reset post', SemEPost(a), '0'
call check 'auto-reset wait passes', SemEWait(a, 0), 'CLAIMED'
call check 'auto-reset wait reset it', SemEWait(a, 0), 'TIMEOUT'
both = SemECreate(base'BOTH', 'PostOne AutoReset')
call check 'both keywords in one option', SemEPost(both) SemEWait(both, 0) SemEWait(both, 0),,
  '0 CLAIMED TIMEOUT'
two = SemECreate(base'TWO', 'xpostonex', 'AUTORESET')
call check 'keywords in two options', SemEPost(two) SemEWait(two, 0) SemEWait(two, 0),,
  '0 CLAIMED TIMEOUT'
other = SemECreate(base'OTHER', 'shared')
call check 'other option words make a plain event',,
  SemEPost(other) SemEWait(other, 0) SemEWait(other, 0), '0 CLAIMED CLAIMED'

/* A post on a posted event is no error. */
call check 'post twice', SemEPost(other), '0'
call check 'count after the second post', SemEQueryPostCount(other), '2'

/* The waiting text appears only when the call has to wait. */
call check 'posted: no text', SemEWait(other, 0, 'NOT SHOWN'), 'CLAIMED'
call SemEReset other
call check 'reset: the text, then TIMEOUT', SemEWait(other, 0, 'WAITING FOR OTHER'), 'TIMEOUT'

/* Close: the handle goes, another handle to the same event stays. */
call check 'close', SemEClose(e), '0'
call SemReturnValidAlways 'YES'
call check 'closed handle', SemEPost(e), 'ERROR: SEM0010E: Bad handle' e 'passed in to SEMEPOST.'
call check 'other handle still works', SemEPost(e2), '0'
call check 'close all', SemECloseAll(), '0'
call check 'handles gone', SemEWait(a, 0), 'ERROR: SEM0010E: Bad handle' a 'passed in to SEMEWAIT.'
call SemEGetAllSems 'left.'
call check 'registry empty', left.0, '0'

/* The post count stops at 65535: the post past it is refused, with the
   post message and the system's code, and the count stays. */
full = SemECreate(base'FULL')
ok = 0
do i = 1 to 65535
  ok = ok + (SemEPost(full) = '0')
end
call check '65535 posts', ok SemEQueryPostCount(full), '65535 65535'
call check 'post 65536', SemEPost(full),,
  'ERROR: SEM0320E: SEMEPOST requires the handle to an event semaphore to post it. (System Error: 298)'
call check 'count unchanged', SemEQueryPostCount(full), '65535'
call SemReturnValidAlways 'NO'
call check 'refused post is error 40', failure("SemEPost(full)"), 'error 40'
call check 'reset clears the full count', SemEReset(full) SemEPost(full), '65535 0'
call SemEClose full

call verdict

failure: procedure expose full
  parse arg expression
  signal on syntax name failed
  interpret 'value =' expression
  return 'value "'value'"'
failed:
  return 'error' rc

/* check, verdict: tests/rexx/routines/, appended by the test run */
