/* SPDX-License-Identifier: MIT */
/* Finds the processes of a program and lowers their priority or ends them.

     regina ./proc_admin.rexx PROGRAM list
     regina ./proc_admin.rexx PROGRAM lower [LEVELS]
     regina ./proc_admin.rexx PROGRAM end

   PROGRAM is a program name without path or extension (sleep, python3).
   lower takes every thread of each process LEVELS (default 5) levels down
   in its class; end sends each the termination signal. Only processes the
   caller may change are changed (others report 5: access denied). */
parse arg program action levels .
action = translate(action)
if program = '' | wordpos(action, 'LIST LOWER END') = 0 then do
  say 'usage: regina ./proc_admin.rexx PROGRAM list|lower [LEVELS]|end'
  exit 1
end
if levels = '' then levels = 5
if RxFuncAdd('SemLoad', 'torvisk', 'SemLoad') <> 0 then do
  say 'torvisk not found: install the package, or set REGINA_ADDON_DIR to the folder of libtorvisk.so'
  exit 1
end
call SemLoad

call ProcessIDsOf program, 'ids.'
me = MyProcessID()
say ids.0 'process(es) of' program
failed = 0
do i = 1 to ids.0
  if ids.i = me then iterate
  select
    when action = 'LIST' then say '  ' ids.i
    when action = 'LOWER' then do
      rc = PrioritySet(-levels, , 'P', ids.i)
      if rc = 0 then say '  ' ids.i': lowered by' levels
      else do
        say '  ' ids.i': not changed (system error' rc')'
        failed = failed + 1
      end
    end
    when action = 'END' then do
      call KillProcess ids.i
      say '  ' ids.i': asked to end'
    end
  end
end
exit (failed > 0)
