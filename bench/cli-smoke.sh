#!/usr/bin/env bash
# Runs cli-compare.sh (with the tabula and sqlite3 programs given) on a small file and checks that it succeeds (every
# answer of both tools was right) and prints a "ratio" line per command and
# mode.
set -euo pipefail
here=$(dirname "$0")
out=$(bash "$here/cli-compare.sh" --n 300 --samples 1 --calls 3 --tabula "$1" --sqlite3 "$2")
echo "$out"
fail=0
for mode in shared exclusive; do
  for command in import export get locate count; do
    grep -qE "^ratio cli-$mode-$command [0-9.]+$" <<<"$out" || { echo "missing ratio line for $mode $command"; fail=1; }
  done
done
exit $fail
