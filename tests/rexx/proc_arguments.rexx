/* SPDX-License-Identifier: MIT */
/* Argument checks of the process functions, and the calling thread's
   priority as PrioritySet sets it, PriorityQuery and the kernel read it. */
call RxFuncAdd 'SemLoad', 'torvisk', 'SemLoad'
call SemLoad
failures = 0
call SemReturnValidAlways 'YES'

m1010 = 'ERROR: SEM1010E: PROCESSIDSOF requires two parameters for each process to scan:' ,
        "the name of the process to find, and the stem ('stem.') of the variable to use for output."
call check 'one argument', ProcessIDsOf('sleep'), m1010
call check 'three arguments', ProcessIDsOf('a', 'b.', 'c'), m1010
drop ids.
call ProcessIDsOf 'sleep', 'ids.', 'x'
call check 'odd count sets nothing', symbol('ids.0'), 'LIT'
call check 'no argument', ProcessIDsOf(), '0'
/* A NUL byte in a name or a stem: refused, never read up to it. */
drop p.
call check 'name with a NUL', ProcessIDsOf('regina' || '00'x || 'zzz', 'p.'), m1010
call check 'stem with a NUL', ProcessIDsOf('regina', 'p.' || '00'x || 'junk'), m1010
call check 'a later pair with a NUL', ProcessIDsOf('regina', 'p.', 'x', 'q.' || '00'x), m1010
call check 'refused pairs set nothing', symbol('p.0'), 'LIT'
call check 'omitted name', ProcessIDsOf(, 'none.'), '0'
call check 'omitted name finds nothing', none.0, 0
keep.5 = 'kept'
call check 'not running', ProcessIDsOf('nosuchprogram', 'keep.'), '0'
call check 'count of nothing', keep.0, 0
call check 'earlier members stay', keep.5, 'kept'
long = copies('L', 300)'.'
call ProcessIDsOf 'regina', long
call check 'a long stem is written', value(long'0') >= 1, 1

pid = MyProcessID()
call check 'MyProcessID is a number', datatype(pid, 'W') & pid > 0, 1
call check 'MyProcessID again', MyProcessID(), pid
call check 'MyProcessID with an argument', MyProcessID('x'),,
  'ERROR: SEM0012E: MYPROCESSID cannot have parameters.'
call ProcessIDsOf 'regina', 'me.'
found = 0
do i = 1 to me.0
  if me.i = pid then found = 1
end
call check 'the script is a regina process', found, 1

m1050 = 'ERROR: SEM1050E: KILLPROCESS requires either a list of process ID''s to kill,' ,
        'or the stem (including ''.'') of the REXX array to use as process ID''s.'
m1052 = 'ERROR: SEM1052E: Not all arguments to KILLPROCESS are process ID''s or stems.'
call check 'KillProcess without argument', KillProcess(), m1050
call check 'digits then letters', KillProcess('12AB'), m1052
call check 'digits, a NUL, letters', KillProcess('12'||'00'x||'AB'), m1052
call check 'stem without period, no count', KillProcess('NOSUCHSTEM'), m1052
NUM0 = 2; NUM1 = 999999; NUM2 = 'x'
call check 'stem without period, a bad member', KillProcess('NUM'), m1052
NUM2 = 12345678901234567890123
call check 'stem without period, a member too long', KillProcess('NUM'), m1052
call check 'empty argument', KillProcess(''), '0'
call check 'omitted argument', KillProcess(, ''), '0'
call check 'id 0 ends nothing', KillProcess('0'), '0'
call check 'id 4294967295 ends nothing', KillProcess('4294967295'), '0'
call check 'a huge id ends nothing', KillProcess('99999999999999999999'), '0'
EMPTY. = ''; EMPTY.0 = 0
call check 'stem of nothing', KillProcess('EMPTY.'), '0'
call check 'stem without count', KillProcess('NOTSET.'), '0'
call check 'lower-case stem finds nothing', KillProcess('empty.'), '0'

/* PriorityQuery and PrioritySet on this thread. */
call check 'PriorityQuery with an argument', PriorityQuery(1),,
  'ERROR: SEM0012E: PRIORITYQUERY cannot have parameters.'
parse value kernel() with . nice .
call check 'the start as the kernel has it', PriorityQuery(), 'R' right(19 - nice, 2, 0)
/* Raising a priority again, and the real-time classes, need root. */
root = IsRoot()
skipped = ''
if \root then skipped = 'priority changes that need root'
if root then do
  /* From here on at nice 0 (regular 19): idle time, then regular 0 + 19. */
  call check 'to idle time', PrioritySet(0, 'I'), '0'
  call check 'to regular 19', PrioritySet(19, 'R'), '0'
  start = PriorityQuery()
  call check 'default priority', start, 'R 19'
  call check 'kernel: default', kernel(), 'nice 0 policy 0'
end
start = PriorityQuery()
before = kernel()

m1040 = 'ERROR: SEM1040E: PRIORITYSET requires 1 to 4 parameters.'
m1042 = 'ERROR: SEM1042E: The first parameter for PRIORITYSET is a number from -31 to 31, inclusive.'
m1044 = 'ERROR: SEM1044E: The second parameter for PRIORITYSET is either N, I, R, S, or T.'
m1046 = 'ERROR: SEM1046E: The third parameter for PRIORITYSET is either P, R, or T.'
m1048 = 'ERROR: SEM1048E: The fourth parameter for PRIORITYSET is either a Process or Thread ID (numeric).'
call refused m1040, "PrioritySet()"
call refused m1040, "PrioritySet(1, 'R', 'T', 0, 0)"
call refused m1042, "PrioritySet(32)"
call refused m1042, "PrioritySet(-32)"
call refused m1042, "PrioritySet('5x')"
call refused m1042, "PrioritySet('+')"
call refused m1042, "PrioritySet('1 ')"
call refused m1042, "PrioritySet('- 1')"
call refused m1042, "PrioritySet(99999999999)"
call refused m1042, "PrioritySet('x', 'X', 'X', 'X')"
call refused m1044, "PrioritySet(1, 'RE')"
call refused m1044, "PrioritySet(1, 'X')"
call refused m1046, "PrioritySet(1, 'R', 'Q')"
call refused m1046, "PrioritySet(1, 'R', 'PT')"
call refused m1048, "PrioritySet(1, 'R', 'T', 'abc')"
call refused m1048, "PrioritySet(1, 'R', 'T', '-1')"
call refused m1048, "PrioritySet(1, 'R', 'T', '1x')"
call check 'kernel: nothing changed', kernel(), before
if root then do
  call check 'delta 0', PrioritySet(0), '0'
  call check 'delta 0 changes nothing', PriorityQuery(), start
  call check 'lower', PrioritySet(' -4'), '0'
  call check 'lower: query', PriorityQuery(), 'R 15'
  call check 'lower: kernel', kernel(), 'nice 4 policy 0'
  call check 'raise with a plus sign', PrioritySet('+2', 'n', 't', 0), '0'
  call check 'raise: query', PriorityQuery(), 'R 17'
  call check 'idle time', PrioritySet(3, 'i', , pid), '0'
  call check 'idle time: query', PriorityQuery(), 'I 03'
  call check 'idle time: kernel', kernel(), 'nice 16 policy 5'
  call check 'time critical', PrioritySet(, 'T'), '0'
  call check 'time critical: query', PriorityQuery(), 'T 00'
  call check 'time critical: kernel', kernel(), 'rt 33 policy 1'
  call check 'foreground server', PrioritySet(31, 'S'), '0'
  call check 'foreground server: query', PriorityQuery(), 'S 31'
  call check 'foreground server: kernel', kernel(), 'rt 32 policy 2'
  call check 'beyond the top', PrioritySet(31), '0'
  call check 'beyond the top: query', PriorityQuery(), 'S 31'
  call check 'process scope', PrioritySet(19, 'r', 'p'), '0'
  call check 'back to the start', PriorityQuery(), start
  call check 'kernel: back to the start', kernel(), 'nice 0 policy 0'
end
call check 'a thread of another process', PrioritySet(1, , 'T', 1), '309'
call check 'no such process', PrioritySet(1, , 'P', 2147483647), '303'
call check 'a huge id', PrioritySet(1, , 'R', 99999999999), '303'

if failures > 0 then do
  say failures 'check(s) failed'
  exit 1
end
if skipped <> '' then do
  say 'SKIP:' skipped 'not run (make check as root runs them); the other checks passed'
  exit 77
end
say 'all checks passed'
exit 0

/* 1 when the script runs as root. */
IsRoot: procedure
  file = '/proc/self/status'
  uid = -1
  do while uid < 0
    line = linein(file)
    if line = '' & stream(file, 's') <> 'READY' then leave
    if word(line, 1) = 'Uid:' then uid = word(line, 3)
  end
  call stream file, 'c', 'close'
  return uid = 0

/* The calling thread's scheduling as the kernel shows it. */
kernel: procedure expose pid
  file = '/proc/self/task/'pid'/stat'
  line = linein(file)
  call stream file, 'c', 'close'
  rest = substr(line, lastpos(')', line) + 2)
  nice = word(rest, 17); rt = word(rest, 38); policy = word(rest, 39)
  if policy = 1 | policy = 2 then return 'rt' rt 'policy' policy
  return 'nice' nice 'policy' policy

/* A refused PrioritySet: its message, and no change of priority. */
refused: procedure expose failures start
  parse arg expected, expression
  interpret 'got =' expression
  call check expression, got, expected
  call check expression 'changes nothing', PriorityQuery(), start
  return

/* check: tests/rexx/routines/, appended by the test run */
