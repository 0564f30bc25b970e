#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, address and undefined-behaviour
# sanitizers) and runs each one for a while over its seed corpus.
#
#   scripts/fuzz.sh [SECONDS] [NAME...]
#
# SECONDS per target (default 300); NAMEs pick targets (fuzz/fuzz_NAME.cpp),
# default all. FUZZ_BUILD_DIR overrides the build directory (build/fuzz).
# New inputs go to BUILD/fuzz-corpus/NAME, so the seeds in the repository stay
# as they are; crashes, leaks and timeouts are saved in BUILD/fuzz-artifacts/NAME
# and make the script exit 1.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-300}
[[ $seconds =~ ^[0-9]+$ ]] || { echo "usage: $0 [SECONDS] [NAME...]" >&2; exit 2; }
shift $(( $# > 0 ? 1 : 0 ))
build=${FUZZ_BUILD_DIR:-$root/build/fuzz}

names=("$@")
if ((${#names[@]} == 0)); then
  for f in "$root"/fuzz/fuzz_*.cpp; do
    [ -e "$f" ] || continue
    n=$(basename "$f" .cpp)
    names+=("${n#fuzz_}")
  done
fi
((${#names[@]})) || { echo "no fuzz targets in $root/fuzz" >&2; exit 1; }

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DTABULA_FUZZ=ON >/dev/null

status=0
for n in "${names[@]}"; do
  echo "=== fuzz_$n: building"
  if ! cmake --build "$build" --target "fuzz_$n"; then
    echo "=== fuzz_$n: does not build, skipped" >&2
    status=1
    continue
  fi
  work="$build/fuzz-corpus/$n"
  artifacts="$build/fuzz-artifacts/$n/"
  mkdir -p "$work" "$artifacts"
  seeds="$root/fuzz/corpus/$n"
  [ -d "$seeds" ] || seeds=
  echo "=== fuzz_$n: running for ${seconds}s"
  if ! "$build/fuzz/fuzz_$n" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
       -print_final_stats=1 -artifact_prefix="$artifacts" "$work" ${seeds:+"$seeds"}; then
    echo "=== fuzz_$n: found a problem; see $artifacts" >&2
    status=1
  fi
done
exit $status
