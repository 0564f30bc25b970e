#!/usr/bin/env bash
# Runs tabula-bench on 2,000 records and checks that it succeeds and prints a
# row for every workload, a ratio line for each workload both sides ran, and
# the rss line.
set -euo pipefail
bench=$1
out=$("$bench" --n 2000)
echo "$out"
workloads="load save lookup scan count seek locate locate-noindex reopen"
fail=0
for w in $workloads; do
  row=$(grep -E "^$w +" <<<"$out" || true)
  if [ -z "$row" ]; then echo "missing row for $w"; fail=1; continue; fi
  read -r _ tabula sqlite _ <<<"$row"
  if [[ ! $sqlite =~ ^[0-9.]+$ ]]; then echo "no sqlite time for $w: $row"; fail=1; fi
  if [[ $tabula =~ ^[0-9.]+$ ]]; then
    grep -qE "^ratio $w [0-9.]+$" <<<"$out" || { echo "missing ratio line for $w"; fail=1; }
  else
    ! grep -qE "^ratio $w " <<<"$out" || { echo "ratio line for $w without a tabula time"; fail=1; }
  fi
done
grep -qE '^rss tabula ([0-9]+|n/a) sqlite [0-9]+$' <<<"$out" || { echo "missing rss line"; fail=1; }
exit $fail
