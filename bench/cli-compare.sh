#!/usr/bin/env bash
# cli-compare.sh: the tabula tool against the sqlite3 shell, whole processes
# on the same TSV file, as a user scripting over a dictionary runs them.
#
# Both import the same generated file (a word of 3 to 20 letters, some
# capitalised, and a plain-text description of 200 to 600 bytes, so that
# the file means the same to tabula's escapes and to the shell's tab mode),
# then export it, get single words, find the first word with a prefix
# regardless of letter case, and count. Every answer of both sides is
# checked: the exports against the sorted file, get against the file's
# line, locate and count against each other.
#
# Like with like: the SQLite table has the word as the primary key of a
# WITHOUT ROWID table and a NOCASE index on it, made before the import, so
# the import pays for the index that the prefix search uses; the shell runs
# with its defaults (rollback journal, synchronous=FULL). Tabula shared (the
# tool's default) runs against locking_mode=NORMAL, tabula --exclusive
# against locking_mode=EXCLUSIVE. count is reported apart: Tabula reads a
# count kept in its header, SQLite walks its B-tree.
#
# Samples are interleaved (tabula, sqlite3, tabula, ...) and medians
# printed; the lines "ratio NAME VALUE" (sqlite3 time / tabula time: above 1,
# tabula is faster) are for scripts.
set -euo pipefail
export LC_ALL=C

usage() {
  cat <<'EOF'
usage: cli-compare.sh [--n N] [--samples K] [--calls C] [--tabula PATH] [--sqlite3 PATH] [--dir DIR]
  --n N           records in the TSV file (default 200000)
  --samples K     runs of every command on each side, interleaved; medians are printed (default 3)
  --calls C       processes per sample for get, locate and count (default 20)
  --tabula PATH   the tabula program (default: tabula on the PATH)
  --sqlite3 PATH  the sqlite3 shell (default: sqlite3 on the PATH)
  --dir DIR       work in DIR (default: a temporary directory, removed after)
  -h, --help      show this text
EOF
}

n=200000 samples=3 calls=20 tabula=tabula sqlite=sqlite3 dir=
die_usage() { echo "cli-compare.sh: $1" >&2; usage >&2; exit 2; }
number() { [[ $2 =~ ^[1-9][0-9]{0,7}$ ]] || die_usage "$1 needs a number from 1 to 99999999"; }
while [ $# -gt 0 ]; do
  case $1 in
    -h|--help) usage; exit 0 ;;
    --n|--samples|--calls|--tabula|--sqlite3|--dir)
      [ $# -ge 2 ] || die_usage "$1 needs a value"
      case $1 in
        --n) number "$1" "$2"; n=$2 ;;
        --samples) number "$1" "$2"; samples=$2 ;;
        --calls) number "$1" "$2"; calls=$2 ;;
        --tabula) tabula=$2 ;;
        --sqlite3) sqlite=$2 ;;
        --dir) dir=$2 ;;
      esac
      shift 2 ;;
    *) die_usage "unknown argument $1" ;;
  esac
done
for program in "$tabula" "$sqlite"; do
  command -v "$program" >/dev/null || { echo "cli-compare.sh: cannot run $program" >&2; exit 2; }
done

if [ -z "$dir" ]; then
  dir=$(mktemp -d "${TMPDIR:-/tmp}/cli-compare-XXXXXX")
  trap 'rm -rf "$dir"' EXIT
else
  mkdir -p "$dir"
fi
fail() { echo "cli-compare.sh: $*" >&2; exit 1; }

# --------------------------------------------------------------- the data
tsv=$dir/words.tsv
awk -v n="$n" 'BEGIN {
  srand(20261224)
  split("the word means noun verb of a kind see also used in speech example rare note plural " \
        "slovo znachit primer", vocab, " ")
  nv = length(vocab)
  while (made < n) {
    len = 3 + int(rand() * 18); w = ""
    for (i = 0; i < len; i++) w = w sprintf("%c", 97 + int(rand() * 26))
    if (rand() < 0.1) w = toupper(substr(w, 1, 1)) substr(w, 2)
    if (w in seen) continue
    seen[w] = 1; made++
    want = 200 + int(rand() * 401); d = ""
    while (length(d) + 12 < want) d = d vocab[1 + int(rand() * nv)] " "
    while (length(d) < want) d = d sprintf("%c", 97 + int(rand() * 26))
    print w "\t" d
  }
}' >"$tsv"
sort -t $'\t' -k1,1 "$tsv" >"$dir/sorted.tsv"
# The words asked for: spread over the file; the prefixes 1 to 6 letters of
# other words, every other one in the opposite letter case.
awk -v n="$n" -v c="$calls" -F '\t' 'NR % int(n / c > 1 ? n / c : 1) == 0 && got < c { print $1; got++ }' \
  "$tsv" >"$dir/keys"
awk -v n="$n" -v c="$calls" -F '\t' '
  function flip(s,   i, ch, out) {
    for (i = 1; i <= length(s); i++) {
      ch = substr(s, i, 1)
      out = out (ch ~ /[a-z]/ ? toupper(ch) : tolower(ch))
    }
    return out
  }
  (NR + 7) % int(n / c > 1 ? n / c : 1) == 0 && got < c {
    p = substr($1, 1, 1 + got % 6); print (got % 2 ? flip(p) : p); got++
  }' "$tsv" >"$dir/prefixes"
[ "$(wc -l <"$dir/keys")" -gt 0 ] && [ "$(wc -l <"$dir/prefixes")" -gt 0 ] || fail "too few records to pick from"

# ------------------------------------------------------------ the commands
# $1 is the mode: shared or exclusive.
tabula_run() { if [ "$1" = exclusive ]; then shift; "$tabula" --exclusive "$@"; else shift; "$tabula" "$@"; fi; }
sqlite_run() {
  local mode=$1; shift
  if [ "$mode" = exclusive ]; then
    "$sqlite" -tabs -cmd ".output /dev/null" -cmd "PRAGMA locking_mode=EXCLUSIVE" -cmd ".output" "$@"
  else
    "$sqlite" -tabs "$@"
  fi
}
sql_quote() { printf "'%s'" "${1//\'/\'\'}"; }

# Times one command in microseconds into the file $1 (one line per sample).
elapsed_us() {
  local start=${EPOCHREALTIME/./}
  "${@:2}"
  echo $(( ${EPOCHREALTIME/./} - start )) >>"$1"
}

tabula_import() { tabula_run "$1" import "$2" dict "$tsv" 2>"$dir/import.err"; }
sqlite_import() { sqlite_run "$1" "$2" ".import $tsv dict"; }
tabula_export() { tabula_run "$1" export "$2" dict "$3"; }
sqlite_export() { sqlite_run "$1" "$2" "SELECT word, description FROM dict ORDER BY word" >"$3"; }
tabula_gets() { local k; while read -r k; do tabula_run "$1" get "$2" dict "$k"; done <"$dir/keys" >"$3"; }
sqlite_gets() {
  local k
  while read -r k; do
    sqlite_run "$1" "$2" "SELECT word, description FROM dict WHERE word = $(sql_quote "$k")"
  done <"$dir/keys" >"$3"
}
tabula_locates() {
  local p; while read -r p; do tabula_run "$1" locate "$2" dict Word "$p" --ci --partial; done <"$dir/prefixes" >"$3"
}
sqlite_locates() {
  local p
  while read -r p; do
    sqlite_run "$1" "$2" "SELECT word, description FROM dict WHERE word LIKE $(sql_quote "$p%") ORDER BY word LIMIT 1"
  done <"$dir/prefixes" >"$3"
}
tabula_counts() { local i; for ((i = 0; i < calls; i++)); do tabula_run "$1" count "$2" dict; done >"$3"; }
sqlite_counts() {
  local i; for ((i = 0; i < calls; i++)); do sqlite_run "$1" "$2" "SELECT count(*) FROM dict"; done >"$3"
}

same() { cmp -s "$2" "$3" || fail "$1: tabula and sqlite3 answer differently ($2, $3)"; }

# ------------------------------------------------------------- the samples
times=$dir/times
# A --dir used before holds the times of its runs: they are not this run's.
rm -rf "$times"
mkdir -p "$times"
echo "cli-compare: N = $n, $samples samples per command, interleaved; $calls processes per sample for get," \
  "locate and count; $("$sqlite" --version | cut -d' ' -f1-2 | sed 's/^/SQLite /')"
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
awk -F '\t' 'NR == FNR { want[$1] = $0; next } { print want[$1] }' "$tsv" "$dir/keys" >"$dir/expected-gets"
for ((s = 1; s <= samples; s++)); do
  for mode in shared exclusive; do
    t=$dir/t-$mode q=$dir/q-$mode
    rm -rf "$t" "$q"; mkdir -p "$t" "$q"
    tabula_run "$mode" create "$t" dict Word:string:50:required Description:blob --primary Word
    "$sqlite" "$q/db" "CREATE TABLE dict(word TEXT PRIMARY KEY, description BLOB) WITHOUT ROWID;
                       CREATE INDEX dict_nocase ON dict(word COLLATE NOCASE);"
    elapsed_us "$times/$mode-import.tabula" tabula_import "$mode" "$t"
    elapsed_us "$times/$mode-import.sqlite" sqlite_import "$mode" "$q/db"
    grep -qx "$n imported, 0 refused" "$dir/import.err" || fail "$mode import: $(cat "$dir/import.err")"
    elapsed_us "$times/$mode-export.tabula" tabula_export "$mode" "$t" "$dir/export.tabula"
    elapsed_us "$times/$mode-export.sqlite" sqlite_export "$mode" "$q/db" "$dir/export.sqlite"
    cmp -s "$dir/export.tabula" "$dir/sorted.tsv" || fail "$mode export: tabula's differs from the sorted file"
    same "$mode export" "$dir/export.tabula" "$dir/export.sqlite"
    elapsed_us "$times/$mode-get.tabula" tabula_gets "$mode" "$t" "$dir/get.tabula"
    elapsed_us "$times/$mode-get.sqlite" sqlite_gets "$mode" "$q/db" "$dir/get.sqlite"
    cmp -s "$dir/get.tabula" "$dir/expected-gets" || fail "$mode get: tabula's answers differ from the file"
    same "$mode get" "$dir/get.tabula" "$dir/get.sqlite"
    elapsed_us "$times/$mode-locate.tabula" tabula_locates "$mode" "$t" "$dir/locate.tabula"
    elapsed_us "$times/$mode-locate.sqlite" sqlite_locates "$mode" "$q/db" "$dir/locate.sqlite"
    [ "$(wc -l <"$dir/locate.tabula")" -eq "$(wc -l <"$dir/prefixes")" ] || fail "$mode locate: a prefix found nothing"
    same "$mode locate" "$dir/locate.tabula" "$dir/locate.sqlite"
    elapsed_us "$times/$mode-count.tabula" tabula_counts "$mode" "$t" "$dir/count.tabula"
    elapsed_us "$times/$mode-count.sqlite" sqlite_counts "$mode" "$q/db" "$dir/count.sqlite"
    [ "$(sort -u "$dir/count.tabula")" = "$n" ] || fail "$mode count: tabula counts $(sort -u "$dir/count.tabula")"
    same "$mode count" "$dir/count.tabula" "$dir/count.sqlite"
  done
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"

# ------------------------------------------------------------- the report
# Median seconds of a times file.
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { m = int((NR + 1) / 2); printf "%.4f", (NR % 2 ? v[m] : (v[m] + v[m + 1]) / 2) / 1e6 }'; }
# The lowest and highest ratio of the samples taken side by side.
spread() {
  paste "$1" "$2" | awk '{ r = $2 / ($1 > 0 ? $1 : 1); lo = NR == 1 || r < lo ? r : lo; hi = NR == 1 || r > hi ? r : hi }
                         END { printf "%.2f-%.2f", lo, hi }'
}
ratios=()
row() {
  local name=cli-$1-$2 ts qs r
  ts=$(median "$times/$1-$2.tabula") qs=$(median "$times/$1-$2.sqlite")
  r=$(awk -v t="$ts" -v q="$qs" 'BEGIN { printf "%.4f", q / (t > 0 ? t : 1e-9) }')
  printf '%-24s %10s %10s %14.2f %12s\n' "$name" "$ts" "$qs" "$r" "$(spread "$times/$1-$2.tabula" "$times/$1-$2.sqlite")"
  ratios+=("ratio $name $r")
}
printf '\nLike for like (medians in seconds; above 1, tabula is faster)\n'
printf '%-24s %10s %10s %14s %12s\n' command tabula sqlite3 sqlite3/tabula "per sample"
for mode in shared exclusive; do
  if [ $mode = shared ]; then
    echo "  tabula (shared); sqlite3 locking_mode=NORMAL, rollback journal, synchronous=FULL"
  else
    echo "  tabula --exclusive; sqlite3 locking_mode=EXCLUSIVE, rollback journal, synchronous=FULL"
  fi
  for command in import export get locate; do row $mode $command; done
done
printf '\nDifferent algorithms: not the same work, so not a like-for-like speed\n'
for mode in shared exclusive; do row $mode count; done
echo "  (tabula reads the count kept in its header; sqlite3's count(*) walks the whole B-tree)"
echo
printf '%s\n' "${ratios[@]}"
