/* SPDX-License-Identifier: MIT */
/* Prints the directory Regina loads its add-on libraries from: where its
   own library search finds its regutil library. */
if RxFuncAdd('SysLoadFuncs', 'regutil', 'SysLoadFuncs') <> 0 then exit 1
maps = '/proc/self/maps'
do forever
  line = linein(maps)
  if line = '' & stream(maps, 's') <> 'READY' then leave
  path = subword(line, 6)
  if right(path, 14) = '/libregutil.so' then do
    say left(path, length(path) - 14)
    exit 0
  end
end
exit 1
