/* SPDX-License-Identifier: MIT */
/* Switching the catalogue to a language module and back. */
call RxFuncAdd 'SemLoad', 'torvisk', 'SemLoad'
call SemLoad
failures = 0
english12 = 'ERROR: SEM0012E: SEMLOAD cannot have parameters.'
german12 = 'FEHLER: SEM0012E: SEMLOAD darf keine Parameter haben.'
message100 = 'ERROR: SEM0100E: SEMSETLANGUAGEDLL must have one argument consisting solely of the DLL name (no extention).'

call check 'empty name in a fresh process', SemSetLanguageDll(''), '0'
call check 'built-in name in a fresh process', SemSetLanguageDll('TorVisk'), '0'
call SemReturnValidAlways 'YES'
call check 'english', SemLoad(1), english12

call check 'select german', SemSetLanguageDll('tvgerman'), '0'
call check 'german text', SemLoad(1), german12
call check 'same name in other case', SemSetLanguageDll('TVGERMAN'), '0'
call check 'still german', SemLoad(1), german12
call check 'german with system code', SemSetLanguageDll('a/b'),,
  'ERROR: SEM0104W: Error loading language: can''t find "a/b" - using English. (System Error: 2)'
call check 'english after a failed load', SemLoad(1), english12

call check 'german again', SemSetLanguageDll('tvgerman'), '0'
call check 'back to built-in', SemSetLanguageDll('TORVISK'), '0'
call check 'english again', SemLoad(1), english12

call check 'unknown module', SemSetLanguageDll('nosuchxx'),,
  'ERROR: SEM0104W: Error loading language: can''t find "nosuchxx" - using English. (System Error: 2)'
call check 'nine characters', SemSetLanguageDll('abcdefghi'), message100
call check 'with a dot', SemSetLanguageDll('a.b'), message100
call check 'with its extension', SemSetLanguageDll('x.so'), message100
call check 'no argument', SemSetLanguageDll(), message100
call check 'two arguments', SemSetLanguageDll('tvgerman', 'x'), message100
call check 'a NUL in the name', SemSetLanguageDll('tvgerman' || '00'x || 'x'), message100
call check 'still english after it', SemLoad(1), english12
call check 'a path is refused', SemSetLanguageDll('/tmp'),,
  'ERROR: SEM0104W: Error loading language: can''t find "/tmp" - using English. (System Error: 2)'

call verdict

/* check, verdict: tests/rexx/routines/, appended by the test run */
