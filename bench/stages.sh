#!/usr/bin/env bash
# Speed of single decoding stages on real data (the bench/*.cpp programs).
#   bench/stages.sh [SECONDS]   (default 1 s per figure)
# Builds them in build/bench (Release) and runs each on the
# corpus files of its kind.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
corpus="$root/../shared/corpus"
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DUNQBZ_TESTS=OFF >/dev/null
cmake --build "$build" -j 6 --target filter_bench >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/unqbz-stages.XXXXXX")
trap 'rm -rf "$work"' EXIT
bzip2 -dc "$corpus/silesia/mr.bz2" | head -c 3145728 >"$work/mr" || true

echo "== record and delta filters"
"$build/filter_bench" -t "${1:-1}" "$corpus/kennedy.xls" "$corpus/sum" "$work/mr" "$corpus/alice29.txt"
