/* SPDX-License-Identifier: MIT */
/* A job that runs at most once at a time, however often it is started.

     regina ./job_lock.rexx NAME TIMEOUT COMMAND...

   Claims the mutex \SEM32\JOBS\NAME, waiting up to TIMEOUT milliseconds,
   runs COMMAND while it holds it, and releases it. When another instance
   holds the job, says "NAME: busy, held by PID n" and exits with 2; the
   holder's process id comes from the inspector, torvisk-sem. If the holder
   dies, the next instance gets the mutex at once. */
parse arg job timeout command
allowed = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-.'
if job = '' | verify(job, allowed) > 0 | \datatype(timeout, 'W') | command = '' then do
  say 'usage: regina ./job_lock.rexx NAME TIMEOUT COMMAND...'
  say '       NAME: letters, digits, _ - .; TIMEOUT: milliseconds'
  exit 1
end
if RxFuncAdd('SemLoad', 'torvisk', 'SemLoad') <> 0 then do
  say 'torvisk not found: install the package, or set REGINA_ADDON_DIR to the folder of libtorvisk.so'
  exit 1
end
call SemLoad

name = '\SEM32\JOBS\'job
lock = SemMCreate(name)
if SemMClaim(lock, timeout) = 'TIMEOUT' then do
  say job': busy, held by PID' Holder(name)
  exit 2
end
say job': running as PID' MyProcessID()
address system command
status = rc
call SemMRelease lock
call SemMClose lock
say job': done (rc' status')'
exit status

/* The process that holds the mutex, as the inspector shows it:
   "mutex  \SEM32\JOBS\NIGHTLY  held by pid 4242 tid 4242, 1 request  open 2" */
Holder: procedure
  parse arg name
  address system "torvisk-sem show '"translate(name, '/', '\')"' 2>&1" with output stem out.
  do i = 1 to out.0
    parse var out.i 'held by pid ' pid ' '
    if pid <> '' then return pid
  end
  if rc = 127 then return '? (torvisk-sem is not on PATH)'
  return '?'
