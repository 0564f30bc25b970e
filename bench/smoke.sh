#!/usr/bin/env bash
# Runs tabula-bench on a small table and checks that it succeeds (every answer
# of both sides was right) and prints a row and a "ratio" line for every
# measure of both groups, and the rss and mapped lines.
set -euo pipefail
bench=$1
out=$("$bench" --n 2000 --saves 20 --calls 300 --samples 3)
echo "$out"
measures="load save lookup scan locate reopen load-rollback save-rollback load-nosync save-nosync
          shared-load shared-save shared-lookup shared-scan shared-locate shared-reopen
          count seek locate-noindex"
fail=0
for m in $measures; do
  row=$(grep -E "^$m +([0-9.]+|failed) " <<<"$out" || true)
  if [ -z "$row" ]; then echo "missing row for $m"; fail=1; continue; fi
  read -r _ tabula sqlite _ <<<"$row"
  [[ $tabula =~ ^[0-9.]+$ && $sqlite =~ ^[0-9.]+$ ]] || { echo "no times for $m: $row"; fail=1; }
  grep -qE "^ratio $m [0-9.]+$" <<<"$out" || { echo "missing ratio line for $m"; fail=1; }
done
# The different-algorithm group comes after every like-for-like row.
last_same=$(grep -nE '^shared-reopen ' <<<"$out" | cut -d: -f1)
first_other=$(grep -nE '^count ' <<<"$out" | cut -d: -f1)
[ "$last_same" -lt "$first_other" ] || { echo "count is not reported apart"; fail=1; }
grep -qE '^rss tabula [0-9]+ sqlite [0-9]+$' <<<"$out" || { echo "missing rss line"; fail=1; }
grep -qE '^mapped tabula [0-9]+ sqlite [0-9]+$' <<<"$out" || { echo "missing mapped line"; fail=1; }
exit $fail
