/* SPDX-License-Identifier: MIT */
/* Package load and drop, the version, and the error-text switch. */
call RxFuncAdd 'SemLoad', 'torvisk', 'SemLoad'
failures = 0

call check 'SemLoad', SemLoad(), '0'
call check 'SemLoad twice', SemLoad(), '0'
version = SemVersion()
call check 'SemVersion', version, 'TORVISK v1.02, compiled on Feb 23 2000'
call check 'SemVersion length', length(version), 38
call check 'SemVersion ignores arguments', SemVersion('a', , 'b'), version

names = 'SemLoad SemDrop SemSetLanguageDll SemLogState SemReturnValidAlways' ,
        'SemVersion SemMCreate32 SemMCreate16 SemMCreate SemMClose SemMCloseAll' ,
        'SemMClaim SemMRelease SemMLogState SemMGetAllSems SemECreate SemEClose' ,
        'SemECloseAll SemEPost SemEReset SemEWait SemEQueryPostCount SemELogState' ,
        'SemEGetAllSems OpenNetscapeWindow ProcessIDsOf WordWrap RxWinSetTitle' ,
        'PriorityQuery PrioritySet KillProcess MyProcessID SetTextScreenSize' ,
        'ChecksumString'
call check 'table size', words(names), 34
do i = 1 to words(names)
  call check 'registered' word(names, i), rxfuncquery(word(names, i)), 0
end
call check 'ChecksumFile is not registered', rxfuncquery('ChecksumFile'), 1

/* Switch off (the default): a refused call raises error 40, value empty. */
call check 'SemLoad with an argument', failure("SemLoad('x')"), 'error 40'
call check 'SemLoad with an omitted argument', failure("SemLoad(, '')"), 'error 40'
call check 'SemDrop with an argument', failure("SemDrop(1)"), 'error 40'

/* Refused settings leave the switch off. */
bad = "'' 'Y' 'YESS' 'MAYBE'"
do i = 1 to words(bad)
  call check 'switch' word(bad, i), failure("SemReturnValidAlways("word(bad, i)")"), 'error 40'
end
call check 'switch without argument', failure("SemReturnValidAlways()"), 'error 40'
call check 'switch with two arguments', failure("SemReturnValidAlways('YES', 'YES')"), 'error 40'
call check 'still off', failure("SemLoad('x')"), 'error 40'

/* Switch on: the message text with completion 0. */
call check 'switch on', SemReturnValidAlways('yes'), '0'
call check 'message 12', SemLoad('x'), 'ERROR: SEM0012E: SEMLOAD cannot have parameters.'
call check 'refused setting while on', SemReturnValidAlways('MAYBE'),,
  "ERROR: SEM0150E: SEMRETURNVALIDALWAYS requires one parameter, either 'YES' or 'NO'."
call check 'still on', SemDrop(1), 'ERROR: SEM0012E: SEMDROP cannot have parameters.'
call check 'switch off in mixed case', SemReturnValidAlways('nO'), '0'
call check 'off again', failure("SemLoad('x')"), 'error 40'
call check 'switch on in mixed case', SemReturnValidAlways('yEs'), '0'
call check 'refusal uses the setting in force', SemReturnValidAlways('NO'), '0'
call check 'off after NO', failure("SemReturnValidAlways('bad')"), 'error 40'

/* ChecksumFile is registered by hand. */
call check 'register ChecksumFile', rxfuncadd('ChecksumFile', 'torvisk', 'ChecksumFile'), 0
call check 'ChecksumFile registered', rxfuncquery('ChecksumFile'), 0

/* SemDrop removes everything, SemLoad included. */
call check 'SemDrop', SemDrop(), '0'
do i = 1 to words(names)
  call check 'dropped' word(names, i), rxfuncquery(word(names, i)), 1
end
call check 'ChecksumFile stays registered', rxfuncquery('ChecksumFile'), 0
call check 'register SemLoad again', rxfuncadd('SemLoad', 'torvisk', 'SemLoad'), 0
call check 'SemLoad once more', SemLoad(), '0'
call check 'SemVersion back', SemVersion(), version

call verdict

/* check, failure, verdict: tests/rexx/routines/, appended by the test run */
