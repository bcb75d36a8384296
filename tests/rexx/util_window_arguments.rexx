/* SPDX-License-Identifier: MIT */
/* RxWinSetTitle and SetTextScreenSize refuse wrong argument counts before
   they touch the terminal. */
call RxFuncAdd 'SemLoad', 'torvisk', 'SemLoad'
call SemLoad
failures = 0
call SemReturnValidAlways 'YES'
m1030 = 'ERROR: SEM1030E: RXWINSETTITLE requires a parameter: the new window title.'
m1120 = 'ERROR: SEM1120E: SETTEXTSCREENSIZE requires the number of rows and the number of columns to change the screen size to.'
call check 'title: none', RxWinSetTitle(), m1030
call check 'title: two', RxWinSetTitle('a', 'b'), m1030
call check 'size: none', SetTextScreenSize(), m1120
call check 'size: one', SetTextScreenSize(80), m1120
call check 'size: three', SetTextScreenSize(80, 25, 1), m1120
call SemReturnValidAlways 'NO'
call check 'title: error 40', failure("RxWinSetTitle()"), 'error 40'
call check 'size: error 40', failure("SetTextScreenSize(80)"), 'error 40'

call verdict

/* check, failure, verdict: tests/rexx/routines/, appended by the test run */
