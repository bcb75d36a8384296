/* SPDX-License-Identifier: MIT */
/* Appended to each test script that has no failure routine of its own.
   Evaluates an expression; 'error N' when it raises a REXX error. */
failure: procedure
  parse arg expression
  signal on syntax name failed
  interpret 'value =' expression
  return 'value "'value'"'
failed:
  return 'error' rc
