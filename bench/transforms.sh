#!/usr/bin/env bash
# Speed of the x86, column, fixed-layout and image decoders on real data of
# their kind, beside the inverse BWT of the same bytes.
#   bench/transforms.sh
# Builds transforms_bench (Release) in build/release.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
corpus="$root/../shared/corpus"
build="$root/build/release"

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target transforms_bench >/dev/null
bench="$build/transforms_bench"

work=$(mktemp -d "${TMPDIR:-/tmp}/unqbz-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
bzip2 -dc "$corpus/silesia/ooffice.bz2" >"$work/ooffice"
head -c 307200 "$work/ooffice" >"$work/ooffice.head"

printf '%-16s %-28s %10s %10s %10s %7s\n' transform file bytes "MB/s" "BWT MB/s" ratio
"$bench" x86 "$work/ooffice"
"$bench" x86 "$work/ooffice.head"
for exe in /usr/bin/bash /usr/bin/cmake; do
  if [ -f "$exe" ]; then "$bench" x86 "$exe"; fi
done
"$bench" columns "$corpus/kennedy.xls"
"$bench" columns "$corpus/kennedy.xls" 2
"$bench" columns "$corpus/kennedy.xls" 181
"$bench" fixed "$corpus/kennedy.xls"
"$bench" fixed "$corpus/ptt5"
"$bench" image "$corpus/ptt5" 72
"$bench" image "$corpus/ptt5" 3253
echo "(MB = 10^6 bytes of output; best of several rounds; ratio = transform / inverse BWT)"
