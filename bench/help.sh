#!/usr/bin/env bash
# Each benchmark program given: --help prints its usage on standard output and
# exits 0; an unknown option prints it on standard error and exits 2.
set -uo pipefail
fail=0
errfile=$(mktemp)
trap 'rm -f "$errfile"' EXIT
for program in "$@"; do
  name=$(basename "$program")
  out=$("$program" --help 2>"$errfile"); status=$?
  err=$(cat "$errfile")
  [ $status -eq 0 ] || { echo "$name --help exits $status"; fail=1; }
  [[ $out == usage:* ]] || { echo "$name --help prints no usage on standard output"; fail=1; }
  [ -z "$err" ] || { echo "$name --help writes to standard error: $err"; fail=1; }

  out=$("$program" --no-such-option 2>"$errfile"); status=$?
  err=$(cat "$errfile")
  [ $status -eq 2 ] || { echo "$name --no-such-option exits $status"; fail=1; }
  [ -z "$out" ] || { echo "$name --no-such-option writes to standard output: $out"; fail=1; }
  [[ $err == *usage:* ]] || { echo "$name --no-such-option prints no usage on standard error"; fail=1; }
done
exit $fail
