/* SPDX-License-Identifier: MIT */
/* Producer of a spool: appends work items to a spool file guarded by a
   mutex and tells the consumer through an event.

     regina ./spool_producer.rexx SPOOLFILE COUNT [NAME]

   Writes COUNT items, then the item END. Start spool_consumer.rexx with the
   same spool file and NAME (default SPOOL), before or after this one; the
   semaphores are \SEM32\NAME\GUARD and \SEM32\NAME\READY. */
parse arg spool count name .
if spool = '' | \datatype(count, 'W') then do
  say 'usage: regina ./spool_producer.rexx SPOOLFILE COUNT [NAME]'
  exit 1
end
if name = '' then name = 'SPOOL'
if RxFuncAdd('SemLoad', 'torvisk', 'SemLoad') <> 0 then do
  say 'torvisk not found: install the package, or set REGINA_ADDON_DIR to the folder of libtorvisk.so'
  exit 1
end
call SemLoad

guard = SemMCreate('\SEM32\'name'\GUARD')    /* who may touch the spool file */
ready = SemECreate('\SEM32\'name'\READY')    /* posted: there is work */
do i = 1 to count + 1
  item = 'item' i 'from' MyProcessID()
  if i > count then item = 'END'
  call SemMClaim guard
  call lineout spool, item
  call stream spool, 'c', 'close'
  call SemMRelease guard
  call SemEPost ready
end
say 'produced' count 'items'
call SemMCloseAll
call SemECloseAll
exit 0
