/* SPDX-License-Identifier: MIT */
/* ChecksumString and ChecksumFile: values, read modes, block boundaries
   and messages. */
call RxFuncAdd 'SemLoad', 'torvisk', 'SemLoad'
call SemLoad
call RxFuncAdd 'ChecksumFile', 'torvisk', 'ChecksumFile'
failures = 0
cr = '0d'x; lf = '0a'x; crlf = cr || lf; ctrlz = '1a'x
block = 1048576  /* the reader's block size */

dir = '/tmp/tvck_'random(1, 99999)'_'time('S')
address system 'mkdir -p' dir

/* ChecksumString values */
call check 'abc', ChecksumString('abc'), 294
call check 'abc 8 bits', ChecksumString('abc', , 8), 38
call check 'abc from 6', ChecksumString('abc', 6), 300
call check 'empty, 300, 8 bits', ChecksumString('', 300, 8), 44
call check 'empty', ChecksumString(''), 0
call check '32 bits', ChecksumString('abc', 4294967000, 32), 4294967294
call check '1 bit', ChecksumString('abc', , 1), 0
call check '1 bit odd', ChecksumString('abd', , 1), 1
call check 'start -1 wraps', ChecksumString('01'x, -1), 0
call check 'start xyz reads 0', ChecksumString('abc', 'xyz'), 294
call check 'start beyond 32 bits', ChecksumString('', 99999999999), 4294967295
call check 'byte FF adds 255', ChecksumString('ff'x), 255
call check 'NUL bytes count', ChecksumString('a'||'00'x||'b'), 195
call check '16 bits text', ChecksumString('abc', 65536, '16 bits'), 294
call check 'empty bit count', ChecksumString('abc', , ''), 294
call check 'empty start', ChecksumString('abc', ''), 294
call check 'all byte values', ChecksumString(xrange('00'x, 'ff'x)), 32640

/* ChecksumString failures */
call SemReturnValidAlways 'YES'
m1100 = 'ERROR: SEM1100E: CHECKSUMSTRING requires the string to create a checksum of, optionally, the start value for the checksum, and, also optionally, the number of valid bits to use in the checksum.'
call check 'no arguments', ChecksumString(), m1100
call check 'four arguments', ChecksumString('a', 1, 8, 'x'), m1100
bits = '0 33 abc -1'
do i = 1 to words(bits)
  bc = word(bits, i)
  call check 'bit count' bc, ChecksumString('abc', , bc),,
    'ERROR: SEM1102E: CHECKSUMSTRING''s third parameter "' || bc || '" is out of range.  Valid values are 1 through 32, inclusive.'
end
call SemReturnValidAlways 'NO'
call check 'failure is error 40', failure("ChecksumString()"), 'error 40'

/* ChecksumFile: binary and text mode */
f = write(dir'/crlf', 'a'crlf'b'crlf)
call check 'binary', ChecksumFile(f), 241
call check 'binary by B', ChecksumFile(f, , , 'B'), 241
call check 'binary by word', ChecksumFile(f, , , 'binary'), 241
call check 'empty mode is binary', ChecksumFile(f, , , ''), 241
call check 'text', ChecksumFile(f, , , 'T'), 215
call check 'text by t', ChecksumFile(f, , , 't'), 215
call check 'text by word', ChecksumFile(f, , , 'text'), 215
call check 'text 8 bits from 10', ChecksumFile(f, 10, 8, 'T'), (215 + 10) // 256

f = write(dir'/lone', 'a'cr'b'cr)
call check 'lone CR kept, also at the end', ChecksumFile(f, , , 'T'), 97 + 13 + 98 + 13
f = write(dir'/crcrlf', cr||crlf||lf)
call check 'CR CR LF LF', ChecksumFile(f, , , 'T'), 13 + 10 + 10
f = write(dir'/ctrlz_end', 'ab'ctrlz)
call check 'Ctrl-Z at the end, binary', ChecksumFile(f), 97 + 98 + 26
call check 'Ctrl-Z at the end, text', ChecksumFile(f, , , 'T'), 97 + 98
f = write(dir'/ctrlz_mid', 'a'ctrlz'b')
call check 'Ctrl-Z inside, text', ChecksumFile(f, , , 'T'), 97 + 26 + 98
f = write(dir'/ctrlz_only', ctrlz)
call check 'only a Ctrl-Z, text', ChecksumFile(f, , , 'T'), 0
f = write(dir'/cr_ctrlz', 'a'cr||ctrlz)
call check 'CR then Ctrl-Z at the end', ChecksumFile(f, , , 'T'), 97 + 13
f = write(dir'/empty', '')
call check 'empty file', ChecksumFile(f, 300, 8), 44
call check 'empty file, text', ChecksumFile(f, 7, , 'T'), 7

/* A CR LF pair and a Ctrl-Z at every block boundary near the first two. */
do boundary = block to 2 * block by block
  do shift = -1 to 1
    at = boundary + shift  /* bytes in front of the CR */
    data = copies('01'x, at) || crlf || 'x'
    f = write(dir'/straddle', data)
    call check 'CR LF after' at 'bytes, text', ChecksumFile(f, , , 'T'), at + 10 + 120
    call check 'CR LF after' at 'bytes, binary', ChecksumFile(f), at + 13 + 10 + 120
    f = write(dir'/zend', copies('01'x, at) || ctrlz)
    call check 'Ctrl-Z ending' at + 1 'bytes, text', ChecksumFile(f, , , 'T'), at
    f = write(dir'/zmid', copies('01'x, at) || ctrlz || 'x')
    call check 'Ctrl-Z at' at 'followed, text', ChecksumFile(f, , , 'T'), at + 26 + 120
  end
end

/* The sum wraps modulo 2^32: 17 MiB of FF bytes. */
f = write(dir'/ff', copies('ff'x, 17 * block))
call check 'wraps', ChecksumFile(f), (17 * block * 255) // 4294967296
call check 'wraps, text', ChecksumFile(f, , , 'T'), (17 * block * 255) // 4294967296

/* ChecksumFile failures */
call SemReturnValidAlways 'YES'
m1110 = 'ERROR: SEM1110E: CHECKSUMFILE requires the file to create a checksum of, optionally, the start value for the checksum, also optionally, the number of valid bits to use in the checksum, and, defaulting to binary, the mode ''T'' or ''B'', to use while reading the file.'
f = dir'/crlf'
call check 'file: no arguments', ChecksumFile(), m1110
call check 'file: five arguments', ChecksumFile(f, 1, 8, 'B', 'x'), m1110
call check 'file: directory', ChecksumFile(dir), m1110
call check 'file: missing', ChecksumFile(dir'/nothing'), m1110
call check 'file: empty name', ChecksumFile(''), m1110
call check 'file: name with a NUL', ChecksumFile(f || '00'x || 'x'), m1110
call check 'file: bit count 0', ChecksumFile(f, , 0),,
  'ERROR: SEM1102E: CHECKSUMFILE''s third parameter "0" is out of range.  Valid values are 1 through 32, inclusive.'
call check 'file: mode x', ChecksumFile(f, , , 'x'),,
  'ERROR: SEM1112E: Argument 4 of CHECKSUMFILE must be a ''T'' (for text mode) or a ''B'' (for binary mode, default).  "x" is unrecognized.'
call check 'file: mode  T (blank first)', ChecksumFile(f, , , ' T'),,
  'ERROR: SEM1112E: Argument 4 of CHECKSUMFILE must be a ''T'' (for text mode) or a ''B'' (for binary mode, default).  " T" is unrecognized.'
call check 'file: bit count checked before mode', ChecksumFile(f, , 33, 'x'),,
  'ERROR: SEM1102E: CHECKSUMFILE''s third parameter "33" is out of range.  Valid values are 1 through 32, inclusive.'
call check 'file: missing before bit count', ChecksumFile(dir'/nothing', , 33),  m1110
address system 'mkfifo' dir'/fifo'
call check 'file: a FIFO is no regular file', ChecksumFile(dir'/fifo'), m1110

/* Files the kernel makes up as they are read: refused before any read,
   also through a link or a bind of the directory under another name. */
address system 'ln -s /proc/self/status' dir'/status-link'
address system 'ln -s /proc/self' dir'/self-link'
kernel = '/proc/self/status /proc/self/mem /proc/self/pagemap /proc/version',
         dir'/status-link' dir'/self-link/stat'
if stream('/sys/kernel/uevent_seqnum', 'c', 'query exists') <> '' then
  kernel = kernel '/sys/kernel/uevent_seqnum'
do i = 1 to words(kernel)
  k = word(kernel, i)
  call check 'kernel file' k, ChecksumFile(k),,
    'ERROR: SEM0018E: CHECKSUMFILE - cannot open file "'k'".'
end
call SemReturnValidAlways 'NO'
call check 'file: failure is error 40', failure("ChecksumFile()"), 'error 40'

address system 'rm -rf' dir
call verdict

write: procedure
  parse arg path, data
  call stream path, 'c', 'open write replace'
  call charout path, data
  call stream path, 'c', 'close'
  return path

check: procedure expose failures
  parse arg what, got, expected
  if got == expected then return
  failures = failures + 1
  if length(got) > 200 then got = left(got, 200)'...'
  say 'FAIL' what': got "'got'", expected "'expected'"'
  return

/* failure, verdict: tests/rexx/routines/, appended by the test run */
