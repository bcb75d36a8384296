#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs an example of examples/ as a user would (from that folder, as
# regina ./name.rexx) and checks what it did.
#   examples_test.sh job_lock|spool|proc_admin|fenced_commit|readme <source dir> <regina> <build dir>
# readme runs the script of the README's example, as its reader would.
set -u
example=$1 source=$2 regina=$3 build=$4
work=$(mktemp -d /tmp/torvisk-example-XXXXXX) || exit 1
cleanup() {
  [ -n "${started:-}" ] && kill $started 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$source/examples" || exit 1
tag="T$$"          # names of this run only: others may run the examples too
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
expect() {         # expect <what> <got> <wanted>
  [ "$2" = "$3" ] || fail "$1: got \"$2\", wanted \"$3\""
}

case $example in
job_lock)
  export PATH="$build:$PATH"      # the inspector, as once installed
  job="NIGHTLY$tag"
  "$regina" ./job_lock.rexx "$job" 0 "sleep 30" >"$work/first.out" 2>&1 &
  first=$!
  started=$first
  for i in $(seq 100); do grep -q running "$work/first.out" && break; sleep 0.1; done
  expect "the first instance" "$(cat "$work/first.out")" "$job: running as PID $first"
  out=$("$regina" ./job_lock.rexx "$job" 200 "echo second" 2>&1)
  expect "the second instance's exit status" "$?" 2
  expect "the second instance" "$out" "$job: busy, held by PID $first"
  # The holder dies: the job is free again at once.
  kill -9 "$first"
  wait "$first" 2>/dev/null
  started=""
  out=$("$regina" ./job_lock.rexx "$job" 2000 "echo third" 2>&1)
  printf '%s\n' "$out" | sed -n 1p | grep -qx "$job: running as PID [0-9]*" ||
    fail "after the holder died: $out"
  expect "the command after the holder died" "$(printf '%s\n' "$out" | sed -n 2p)" third
  ;;
spool)
  spool="$work/spool"
  "$regina" ./spool_consumer.rexx "$spool" 20000 "SPOOL$tag" >"$work/consumer.out" 2>&1 &
  consumer=$!
  started=$consumer
  out=$("$regina" ./spool_producer.rexx "$spool" 200 "SPOOL$tag" 2>&1)
  expect "the producer" "$out" "produced 200 items"
  wait "$consumer"
  expect "the consumer's exit status" "$?" 0
  started=""
  expect "items handled" "$(grep -c '^handled item' "$work/consumer.out")" 200
  expect "each once, in order" "$(sed -n 's/^handled item \([0-9]*\) from .*/\1/p' "$work/consumer.out" | tr '\n' ' ')" \
         "$(seq 200 | tr '\n' ' ')"
  expect "the consumer's last line" "$(tail -1 "$work/consumer.out")" "consumed 200 items"
  # Started after the producer has gone: the items wait in the spool.
  "$regina" ./spool_producer.rexx "$spool" 3 "LATE$tag" >/dev/null 2>&1
  expect "a late consumer" "$("$regina" ./spool_consumer.rexx "$spool" 2000 "LATE$tag" 2>&1 | tail -1)" \
         "consumed 3 items"
  ;;
proc_admin)
  # Only processes of this test: copies of sleep under a name of their own.
  program="tvadmin$tag"
  cp "$(command -v sleep)" "$work/$program"
  pids=""
  for i in 1 2 3; do
    "$work/$program" 300 &
    pids="$pids $!"
  done
  started=$pids
  # Each runs the copy once it has been exec'd.
  for pid in $pids; do
    for i in $(seq 200); do
      [ "$(readlink "/proc/$pid/exe")" = "$work/$program" ] && break
      sleep 0.05
    done
  done
  nice_of() { sed 's/.*) //' "/proc/$1/stat" | cut -d' ' -f17; }
  out=$("$regina" ./proc_admin.rexx "$program" lower 6 2>&1)
  expect "lower's exit status" "$?" 0
  expect "lower's first line" "$(printf '%s\n' "$out" | head -1)" "3 process(es) of $program"
  for pid in $pids; do
    expect "nice of $pid" "$(nice_of "$pid")" 6
    printf '%s\n' "$out" | grep -qx "   $pid: lowered by 6" || fail "lower did not report $pid"
  done
  out=$("$regina" ./proc_admin.rexx "$program" end 2>&1)
  for pid in $pids; do
    wait "$pid"
    expect "the end of $pid" "$?" 143     # SIGTERM
  done
  started=""
  expect "none left" "$("$regina" ./proc_admin.rexx "$program" list 2>&1)" "0 process(es) of $program"
  ;;
fenced_commit)
  store="$work/store"
  expect "first commit" "$("$regina" ./fenced_commit.rexx "$tag" "$store" 2>&1)" \
    "$tag: count 1 committed with token 1"
  expect "second commit" "$("$regina" ./fenced_commit.rexx "$tag" "$store" 2>&1)" \
    "$tag: count 2 committed with token 1"
  # A store that has seen a newer holder turns the write away.
  echo "7 99" >"$store"
  out=$("$regina" ./fenced_commit.rexx "$tag" "$store" 2>&1)
  expect "refused commit" "$out" "$tag: the store has seen a newer holder; nothing written"
  expect "store unchanged" "$(cat "$store")" "7 99"
  ;;
readme)
  sed -n '/^```rexx$/,/^```$/p' "$source/README.md" | sed '1d;$d' >"$work/hello.rexx"
  [ -s "$work/hello.rexx" ] || fail "the README has no REXX example"
  out=$(cd "$work" && "$regina" ./hello.rexx 2>&1)
  expect "the README example's exit status" "$?" 0
  printf '%s\n' "$out" | grep -qx 'TORVISK v[0-9.]*, compiled on .* holds \\SEM32\\HELLO in process [0-9][0-9]*' ||
    fail "the README example said: $out"
  ;;
*)
  echo "no example $example"
  exit 2 ;;
esac
[ "$failures" -eq 0 ] || exit 1
echo "example $example fine"
