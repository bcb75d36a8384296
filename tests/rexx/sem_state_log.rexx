/* SPDX-License-Identifier: MIT */
/* The state log: exact lines ending in CR LF, a header only for a section
   with entries, no file touched when there is nothing to report. */
call RxFuncAdd 'SemLoad', 'torvisk', 'SemLoad'; call SemLoad
failures = 0
tag = 'TVL' || time('S') || right(time('L'), 6) || random(1, 99999)
crlf = '0d0a'x
log = 'sem_state_log_' || tag || '.txt'
kept = 'sem_state_kept_' || tag || '.txt'

/* Nothing open: no file is created, an existing one is left alone. */
call check 'nothing open', SemLogState(log) SemMLogState(log) SemELogState(log), '0 0 0'
call check 'no file made', exists(log), 0
call charout kept, 'keep me'
call stream kept, 'c', 'close'
call check 'nothing open, existing file', SemLogState(kept), '0'
call check 'existing file unchanged', contents(kept), 'keep me'
call check 'bad path with nothing open', SemLogState('/nonexistent-torvisk-dir/x.log'), '0'

/* Only events open. */
e0name = '\SEM32\' || tag || '\READY'
e0 = SemECreate(e0name)
call check 'events only', SemLogState(log), '0'
call check 'event section alone', contents(log),,
  'Event Semaphores:'crlf'   Handle [EV00000000] in use ('e0name')'crlf
call check 'mutex log with events only', SemMLogState(kept), '0'
call check 'mutex log left the file', contents(kept), 'keep me'

/* Mutexes of both kinds, then events; the log replaces the old text. */
m0name = '\SEM32\' || tag || '\LOCK1'
m1name = '/sem/' || tag || '/old16'
m0 = SemMCreate(m0name)
m1 = SemMCreate16(m1name)
call SemMClaim m0
call check 'both kinds', SemLogState(log), '0'
call check 'both sections', contents(log),,
  'Mutex Semaphores:'crlf ,
  || '   Handle [SP00000000] in use ('m0name')'crlf ,
  || '   Handle [SP00000001] in use ('m1name')'crlf ,
  || 'Event Semaphores:'crlf ,
  || '   Handle [EV00000000] in use ('e0name')'crlf
call check 'mutexes only', SemMLogState(log), '0'
call check 'mutex section alone', contents(log),,
  'Mutex Semaphores:'crlf ,
  || '   Handle [SP00000000] in use ('m0name')'crlf ,
  || '   Handle [SP00000001] in use ('m1name')'crlf
call check 'events only again', SemELogState(kept), '0'
call check 'event log replaced the old text', contents(kept),,
  'Event Semaphores:'crlf'   Handle [EV00000000] in use ('e0name')'crlf

/* Walk order: entry 30 comes before entry 0 in bucket 0. */
do n = 2 to 30
  h = SemMCreate('\SEM32\' || tag || '\N'n)
end
call check 'thirty-one mutexes', SemMLogState(log), '0'
text = contents(log)
parse var text line1 (crlf) line2 (crlf) line3 (crlf) line4 (crlf) line5 (crlf)
call check 'walk order', line2 '|' line3 '|' line4 '|' line5,,
  '   Handle [SP00000030] in use (\SEM32\'tag'\N30) |',
  '   Handle [SP00000000] in use ('m0name') |',
  '   Handle [SP00000001] in use ('m1name') |',
  '   Handle [SP00000002] in use (\SEM32\'tag'\N2)'
call check 'every line ends in CR LF', countstr(crlf, text), 32
call check 'no bare line feeds', countstr('0a'x, text), 32

/* A path that cannot be opened. */
call SemReturnValidAlways 'YES'
call check 'no such directory', SemLogState('/nonexistent-torvisk-dir/x.log'),,
  'ERROR: SEM0142E: Could not open file "/nonexistent-torvisk-dir/x.log".'
call check 'a directory', SemELogState('.'),,
  'ERROR: SEM0142E: Could not open file ".".'

/* A file that opens but takes no byte: the write's code, 112 for a full
   disk; the same with only one section to write. */
full = 'ERROR: SEM0142E: Could not open file "/dev/full". (System Error: 112)'
call check 'full disk, both', SemLogState('/dev/full'), full
call check 'full disk, mutexes', SemMLogState('/dev/full'), full
call check 'full disk, events', SemELogState('/dev/full'), full
call SemReturnValidAlways 'NO'
call check 'full disk is error 40', failure("SemLogState('/dev/full')"), 'error 40'
call SemReturnValidAlways 'YES'

/* A name with a NUL byte names no file, not the file of its first part. */
fresh = 'sem_state_nul_' || tag || '.txt'
call check 'name with a NUL', SemLogState(fresh || '00'x || 'x'),,
  'ERROR: SEM0142E: Could not open file "'fresh'".'
call check 'no file made for it', exists(fresh), 0

call SemMCloseAll
call SemECloseAll
call check 'closed all', SemLogState(kept), '0'
call check 'file left as it was', left(contents(kept), 17), 'Event Semaphores:'
address system 'rm -f' log kept

call verdict

check: procedure expose failures
  parse arg what, got, expected
  if got == expected then return
  failures = failures + 1
  say 'FAIL' what': got "'c2x(got)'" ('got'), expected "'c2x(expected)'"'
  return

exists: procedure
  return stream(arg(1), 'c', 'query exists') \= ''

contents: procedure
  parse arg file
  call stream file, 'c', 'open read'
  text = charin(file, 1, chars(file))
  call stream file, 'c', 'close'
  return text

/* failure, verdict: tests/rexx/routines/, appended by the test run */
