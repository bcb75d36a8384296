/* A job that runs at most once at a time, however often it is started.

     regina ./job_lock.rexx NAME TIMEOUT COMMAND...

   Claims the mutex \SEM32\JOBS\NAME, waiting up to TIMEOUT milliseconds,
   runs COMMAND while it holds it, and releases it. When another instance
   holds the job, says "NAME: busy, held by PID n" and exits with 2. If the
   holder dies, the next instance gets the mutex at once.

   Who holds the job: the holder writes its process id into a small state
   file beside the job (in TMPDIR, else /tmp) once it has the mutex. */
parse arg job timeout command
if job = '' | \datatype(timeout, 'W') | command = '' then do
  say 'usage: regina ./job_lock.rexx NAME TIMEOUT COMMAND...'
  exit 1
end
if RxFuncAdd('SemLoad', 'torvisk', 'SemLoad') <> 0 then do
  say 'torvisk not found: install the package, or set REGINA_ADDON_DIR to the folder of libtorvisk.so'
  exit 1
end
call SemLoad

lock = SemMCreate('\SEM32\JOBS\'job)
state = StateFile(job)
if SemMClaim(lock, timeout) = 'TIMEOUT' then do
  holder = linein(state)
  call stream state, 'c', 'close'
  if \datatype(holder, 'W') then holder = '(unknown)'
  say job': busy, held by PID' holder
  exit 2
end

/* Ours now: say so where the next instance looks. */
call stream state, 'c', 'open write replace'
call lineout state, MyProcessID()
call stream state, 'c', 'close'
say job': running as PID' MyProcessID()
address system command
status = rc
call SemMRelease lock
call SemMClose lock
say job': done (rc' status')'
exit status

StateFile: procedure
  parse arg job
  dir = value('TMPDIR', , 'ENVIRONMENT')
  if dir = '' then dir = '/tmp'
  return dir'/torvisk-job-'translate(job, '__', '/\')'.pid'
