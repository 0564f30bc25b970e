#!/usr/bin/env bash
# Installs what is missing, builds everything with clang under the address and
# undefined-behaviour sanitizers (fuzz targets included) and runs every test.
# Both builds treat a compiler warning in the project's code as an error.
# The crash and fault tests run a second time in an optimised gcc build first:
# a kill that lands between two writes is a matter of timing, and the
# sanitizers' slowness hides it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/install-deps.sh"
release="$root/build/release-crash"
CC=gcc CXX=g++ cmake -S "$root" -B "$release" -DCMAKE_BUILD_TYPE=Release -DTABULA_WERROR=ON >/dev/null
cmake --build "$release" -j"$(nproc)" --target tabula tools_tests dataset_tests storage_tests engine_tests app_tests window_test_helper
(cd "$release" && ctest --output-on-failure -j"$(nproc)" --timeout 900 -R 'ToolCrash|Killed|Sigkill|FaultMatrix|SaveUnderFaults|PowerCut|FailedFlush|RepairFaults')

build="$root/build/test"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTABULA_FUZZ=ON -DTABULA_WERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
cd "$build"
ctest --output-on-failure -j"$(nproc)" --timeout 900
