/* SPDX-License-Identifier: MIT */
/* Fault-suite worker: a read-modify-write of a shared counter under one
   cluster mutex. While holding, it reads the store's last line, waits a
   little (a freeze or a member fault lands here), then commits the next
   number with its fencing token, but only after SemMOwned confirms the
   hold, and only when no newer token had reached the store when it read
   it. The store itself fences: the check passes over a write whose token
   is older than one already written (a worker stopped between its look
   at the mutex and its write). Every step goes to the worker's own ledger
   first:
     E n token time   entered (claim returned CLAIMED)
     C n value time   committed value to the store
     A n why          aborted: hold lost (owned) or fenced off (fence)
     X n time         leaving, about to release
     R n result       the release's result ('' when fine)
     T n result       claim did not succeed
   Store lines: value token worker n.
*/
numeric digits 20
parse arg name store ledger id holdMs stopFile pace bound
if RxFuncAdd('SemLoad', 'torvisk', 'SemLoad') <> 0 then exit 8
call SemLoad
call RxFuncAdd 'SemMOwned', 'torvisk', 'SemMOwned'
call RxFuncAdd 'SemMFenceToken', 'torvisk', 'SemMFenceToken'
call stream store, 'c', 'open write append'
call stream ledger, 'c', 'open write append'
call SemReturnValidAlways 'YES'
do forever
  m = SemMCreate32(name)
  if left(m, 6) <> 'ERROR:' then leave
  call lineout ledger, 'T 0 create' m
  if stream(stopFile, 'c', 'query exists') <> '' then exit 0
end
p = SemECreate(pace)
if left(p, 6) = 'ERROR:' then do
  call lineout ledger, 'T 0 pace' p
  exit 9
end
n = 0
do forever
  if stream(stopFile, 'c', 'query exists') <> '' then leave
  n = n + 1
  r = SemMClaim(m, bound)
  if r <> 'CLAIMED' then do
    call lineout ledger, 'T' n r
    iterate
  end
  token = SemMFenceToken(m)
  call lineout ledger, 'E' n token Now()
  last = LastStoreLine(store)
  parse var last value lastToken .
  if value = '' then do; value = 0; lastToken = 0; end
  call SemEWait p, random(0, holdMs)
  if SemMOwned(m) <> 1 then call lineout ledger, 'A' n 'owned'
  else if token = '' | lastToken > token then call lineout ledger, 'A' n 'fence'
  else do
    call lineout store, value + 1 token id n
    call lineout ledger, 'C' n value + 1 Now()
  end
  call lineout ledger, 'X' n Now()
  call lineout ledger, 'R' n SemMRelease(m)
end
call SemMClose m
call SemEClose p
call lineout ledger, 'END' n
exit 0

/* Seconds since the epoch with microseconds (the driver runs the workers
   with TZ=UTC); date and time in one clause are one reading. */
Now: procedure
  parse value date('B') time('L') with days h ':' m ':' s
  return (days - 719162) * 86400 + h * 3600 + m * 60 + s

LastStoreLine: procedure
  parse arg file
  call stream file, 'c', 'close'
  last = ''
  call stream file, 'c', 'open read'
  do while lines(file) > 0
    line = linein(file)
    if line <> '' then last = line
  end
  call stream file, 'c', 'close'
  call stream file, 'c', 'open write append'
  return last
