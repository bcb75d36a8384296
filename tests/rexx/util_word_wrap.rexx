/* SPDX-License-Identifier: MIT */
/* WordWrap with a given width: every rule, byte for byte. In the expected
   texts a | stands for the CR LF of a break. */
call RxFuncAdd 'SemLoad', 'torvisk', 'SemLoad'
call SemLoad
failures = 0
cr = '0d'x; lf = '0a'x; tab = '09'x; vt = '0b'x; ff = '0c'x

/*   text                          width  expected */
call case 'aaa bbb ccc',           5,     'aaa|bbb|ccc'
call case 'aaa bbb ccc',           8,     'aaa bbb|ccc'
call case 'aaa bbb ccc',           7,     'aaa|bbb|ccc'
call case 'aaa bbb ccc',           12,    'aaa bbb ccc'
call case 'a bbbbbbbbbb c',        5,     'a|bbbbbbbbbb|c'
call case 'abcdefgh ij',           3,     'abcdefgh|ij'
call case 'aaa   bbb',             5,     'aaa|  bbb'
call case '  abc',                 3,     '| abc'
call case 'abc   ',                4,     'abc|  '
call case 'abc   ',                80,    'abc   '
call case 'a'tab'b',               80,    'a b'
call case 'a'lf'b',                80,    'a b'
call case 'a'cr||lf'b',            80,    'a'cr' b'
call case 'a'vt'b'ff'c',           80,    'a'vt'b'ff'c'
call case 'aa'tab||tab'bb',        4,     'aa| bb'
call case 'aa'lf'bb',              4,     'aa|bb'
call case 'aa bb cc',              0,     'aa|bb|cc'
call case 'aa bb cc',              1,     'aa|bb|cc'
call case ' aa',                   0,     '|aa'
call case 'aa bb cc',              '080', 'aa bb cc'
call case 'aa bb cc',              99999999999, 'aa bb cc'
call case '',                      5,     ''
/* A NUL byte is a word character like any other: the whole text comes out. */
call case 'ab' || '00'x || ' cd',  80,    'ab' || '00'x || ' cd'
call case 'ab cd' || '00'x || 'ef gh', 3, 'ab|cd' || '00'x || 'ef|gh'
call case '00'x || 'abc',          80,    '00'x || 'abc'
call case 'aa' || '00'x || 'bb',   80,    'aa' || '00'x || 'bb'
call case 'a' || '00'x '00'x || 'b', 3,   'a' || '00'x || '|' || '00'x || 'b'
call case 'one two three four five six', 10, 'one two|three|four five|six'
call case 'x  y',                  3,     'x| y'

/* A text of 201 bytes or more arrives whole, even when every white-space
   character becomes a break. */
long = copies('a ', 150)
call check 'long text, width 1', WordWrap(long, 1), 'a' || copies('0d0a'x'a', 149) || '0d0a'x
call check 'long text, width 1, length', length(WordWrap(long, 1)), 450
big = copies('word ', 20000)
call check 'big text unchanged at a wide width', WordWrap(big, 200000), big
call check 'big text at width 10', WordWrap(big, 10),,
  copies('word word|', 10000)
/* 200 bytes or less whose wrapped form outgrows 256 bytes. */
short = copies(' a', 100)
call check 'short text, wrapped past 256 bytes', WordWrap(short, 0), copies('0d0a'x'a', 100)
call check 'short text, length', length(WordWrap(short, 0)), 300
call check 'omitted text', WordWrap(, 5), ''

/* Failures */
call SemReturnValidAlways 'YES'
m1020 = 'ERROR: SEM1020E: WORDWRAP requires a parameter to word wrap.  Optionally, may specify the screen width (default 80).'
call check 'no argument', WordWrap(), m1020
call check 'three arguments', WordWrap('a', 5, 5), m1020
bad = '12a -5 +5 5.0'
do i = 1 to words(bad)
  call check 'width' word(bad, i), WordWrap('a b', word(bad, i)), m1020
end
call check 'width with a blank', WordWrap('a b', ' 40'), m1020
call check 'empty width', WordWrap('a b', ''), m1020
call SemReturnValidAlways 'NO'
call check 'failure is error 40', failure("WordWrap()"), 'error 40'

call verdict

case: procedure expose failures
  parse arg text, width, expected
  call check c2x(text) 'at' width, WordWrap(text, width), changestr('|', expected, '0d0a'x)
  return

check: procedure expose failures
  parse arg what, got, expected
  expected = changestr('|', expected, '0d0a'x)
  if got == expected then return
  failures = failures + 1
  if length(got) > 120 then got = left(got, 120)'...'
  say 'FAIL' what': got "'c2x(got)'", expected "'c2x(left(expected, 120))'"'
  return

/* failure, verdict: tests/rexx/routines/, appended by the test run */
