/* SPDX-License-Identifier: MIT */
/* Consumer of a spool: takes every item from the spool file under the
   mutex and handles it, then sleeps until the producer's event says there
   is more, until the item END.

     regina ./spool_consumer.rexx SPOOLFILE [TIMEOUT [NAME]]

   Gives up when no work comes for TIMEOUT milliseconds (default 30000).
   NAME (default SPOOL) is the producer's. */
parse arg spool timeout name .
if spool = '' then do
  say 'usage: regina ./spool_consumer.rexx SPOOLFILE [TIMEOUT [NAME]]'
  exit 1
end
if timeout = '' then timeout = 30000
if name = '' then name = 'SPOOL'
if RxFuncAdd('SemLoad', 'torvisk', 'SemLoad') <> 0 then do
  say 'torvisk not found: install the package, or set REGINA_ADDON_DIR to the folder of libtorvisk.so'
  exit 1
end
call SemLoad

guard = SemMCreate('\SEM32\'name'\GUARD')
ready = SemECreate('\SEM32\'name'\READY')
handled = 0
done = 0
do forever
  /* Reset before taking the items: a post made while we take them stays
     for the next wait, so no item is left behind. */
  call SemEReset ready
  call SemMClaim guard
  items.0 = 0
  do while lines(spool) > 0
    n = items.0 + 1
    items.n = linein(spool)
    items.0 = n
  end
  call stream spool, 'c', 'close'
  if items.0 > 0 then do                          /* taken: empty the spool */
    call stream spool, 'c', 'open write replace'
    call stream spool, 'c', 'close'
  end
  call SemMRelease guard
  do i = 1 to items.0
    if items.i = 'END' then done = 1
    else do
      handled = handled + 1
      say 'handled' items.i
    end
  end
  if done then leave
  if SemEWait(ready, timeout) = 'TIMEOUT' then do
    say 'no work for' timeout 'ms; giving up after' handled 'items'
    exit 2
  end
end
say 'consumed' handled 'items'
call SemMCloseAll
call SemECloseAll
exit 0
