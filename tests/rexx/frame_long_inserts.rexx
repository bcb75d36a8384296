/* SPDX-License-Identifier: MIT */
/* With the error-text switch on, a refused call always returns its text:
   inserts too long for the 1023 characters of the text are cut, ending in
   "...", and the message around them stays whole. */
call RxFuncAdd 'SemLoad', 'torvisk', 'SemLoad'; call SemLoad
failures = 0
tag = 'TVI' || time('S') || right(time('L'), 6) || random(1, 99999)
call SemReturnValidAlways 'YES'

head = 'ERROR: SEM0010E: Bad handle '
tail = ' passed in to SEMMCLAIM.'
fits = 'SP' || copies(9, 969)  /* 28 + 971 + 24 = 1023 characters */
call check 'longest whole insert', SemMClaim(fits), head || fits || tail
over = fits || '9'
call check 'one more is cut', SemMClaim(over), head || left(over, 968) || '...' || tail
huge = 'SP' || copies(9, 2000)
text = SemMClaim(huge)
call check 'cut text', text, head || left(huge, 968) || '...' || tail
call check 'cut length', length(text), 1023

/* With a system code the wrapper's own part stays whole too. */
e = SemECreate('\SEM32\' || tag)
path = '/dev/' || copies('./', 700) || 'full'
text = SemELogState(path)
call check 'with a code', text,,
  'ERROR: SEM0142E: Could not open file "' || left(path, 960) || '...". (System Error: 112)'
call check 'with a code, length', length(text), 1023
call SemEClose e

call SemReturnValidAlways 'NO'
call check 'switch off: error 40', failure("SemMClaim(huge)"), 'error 40'

call verdict

check: procedure expose failures
  parse arg what, got, expected
  if got == expected then return
  failures = failures + 1
  say 'FAIL' what': got "'got'" ('length(got)'), expected "'expected'"'
  return

failure: procedure expose huge
  parse arg expression
  signal on syntax name failed
  interpret 'value =' expression
  return 'value "'value'"'
failed:
  return 'error' rc

/* verdict: tests/rexx/routines/, appended by the test run */
