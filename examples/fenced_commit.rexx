/* SPDX-License-Identifier: MIT */
/* Adds one to a counter kept in a file, under a mutex that may be a
   cluster one, and commits only what a fenced store accepts.

     regina ./fenced_commit.rexx NAME STORE

   Claims \SEM32\CLUSTER\NAME (cluster-wide when TORVISK_CLUSTER is set,
   local otherwise), reads the count from the file STORE, and before it
   writes the new count checks SemMOwned: a holder that was stopped past
   its lease may have lost the mutex to another instance meanwhile. Even
   then the check and the write are two steps, so the write carries the
   hold's fencing token and the store refuses a token smaller than the
   largest it has seen: the late writer is turned away however late it is.
   The store is a line "count token"; a real store (a database, an object
   store) keeps the token beside the data the same way. A cluster token is
   an etcd revision and only grows; a local one counts the owners of the
   semaphore since it was created, and starts again when the last process
   has closed it. */
parse arg name store
if name = '' | store = '' then do
  say 'usage: regina ./fenced_commit.rexx NAME STORE'
  exit 1
end
if RxFuncAdd('SemLoad', 'torvisk', 'SemLoad') <> 0 then do
  say 'torvisk not found: install the package, or set REGINA_ADDON_DIR to the folder of libtorvisk.so'
  exit 1
end
call SemLoad
/* Not registered by SemLoad. */
call RxFuncAdd 'SemMOwned', 'torvisk', 'SemMOwned'
call RxFuncAdd 'SemMFenceToken', 'torvisk', 'SemMFenceToken'

lock = SemMCreate('\SEM32\CLUSTER\'name)
if SemMClaim(lock, 30000) <> 'CLAIMED' then do
  say name': not claimed within 30 s'
  exit 2
end
token = SemMFenceToken(lock)
parse value Load(store) with count seen
/* ... the work done under the mutex ... */
count = count + 1
if SemMOwned(lock) <> 1 then do
  say name': the mutex was lost before the commit; nothing written'
  exit 3
end
if \Commit(store, count, token) then do
  say name': the store has seen a newer holder; nothing written'
  call SemMRelease lock
  exit 3
end
call SemMRelease lock
say name': count' count 'committed with token' token
exit 0

/* The store's side: "count token", or "0 0" for a new store. */
Load: procedure
  parse arg file
  line = ''
  if stream(file, 'C', 'QUERY EXISTS') <> '' then line = linein(file)
  call stream file, 'C', 'CLOSE'
  if words(line) <> 2 then return '0 0'
  return line

/* Refuses a token smaller than the one last written; writes otherwise. */
Commit: procedure
  parse arg file, count, token
  parse value Load(file) with . seen
  if token < seen then return 0
  call lineout file, count token, 1
  call stream file, 'C', 'CLOSE'
  return 1
