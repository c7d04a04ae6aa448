#!/usr/bin/env bash
# Extraction speed of unqbz against bzip2 -d on the same files.
#   bench/run.sh [RUNS]        (default 5 runs per measurement, medians shown)
# Builds unqbz and qbzpack (Release) in build/release, packs the corpus files
# at block size codes 0, 4 and 62 and times `unqbz x` and `bzip2 -d` in
# alternation, both writing the files into a fresh folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
corpus="$root/../shared/corpus"
build="$root/build/release"

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target unqbz qbzpack >/dev/null
unqbz="$build/unqbz"
qbzpack="$build/qbzpack"

work=$(mktemp -d "${TMPDIR:-/tmp}/unqbz-bench.XXXXXX")
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT

# The three sets: the Canterbury files as they are, Silesia and the large
# Canterbury files after decompression.
mkdir -p "$work/canterbury" "$work/silesia" "$work/large"
for f in alice29.txt asyoulik.txt cp.html fields.c grammar.lsp kennedy.xls lcet10.txt plrabn12.txt ptt5 sum xargs.1; do
  cp "$corpus/$f" "$work/canterbury/"
done
for set in silesia large; do
  for f in "$corpus/$set"/*.bz2; do
    bzip2 -dc "$f" >"$work/$set/$(basename "$f" .bz2)"
  done
done
chmod -R u+w "$work"

now() { date +%s.%N; }
median() { sort -g | awk '{a[NR]=$1} END {if (NR % 2) print a[(NR+1)/2]; else print (a[NR/2]+a[NR/2+1])/2}'; }

printf '%-11s %4s %12s %12s %10s %10s %7s\n' set code bytes qbz-bytes "unqbz MB/s" "bzip2 MB/s" ratio
for set in canterbury silesia large; do
  files=("$work/$set"/*)
  bytes=$(cat "${files[@]}" | wc -c)
  # bzip2 -9 copies of the same files, once per set.
  mkdir -p "$work/bz/$set"
  for f in "${files[@]}"; do bzip2 -9 -c "$f" >"$work/bz/$set/$(basename "$f").bz2"; done
  for code in 0 4 62; do
    arc="$work/$set-$code.qbz"
    "$qbzpack" -b "$code" "$arc" "${files[@]}" >/dev/null
    qsize=$(wc -c <"$arc")
    tq=() tb=()
    for ((r = 0; r < runs; r++)); do
      out="$work/out"
      rm -rf "$out"; mkdir -p "$out"
      t0=$(now)
      "$unqbz" x "$arc" -y "-t$out" >/dev/null
      t1=$(now)
      tq+=("$(echo "$t1 - $t0" | bc -l)")
      for f in "${files[@]}"; do
        if ! cmp -s "$f" "$out/$(basename "$f")"; then echo "bench: $set code $code: $(basename "$f") differs" >&2; exit 1; fi
      done
      rm -rf "$out"; mkdir -p "$out"
      t0=$(now)
      for f in "$work/bz/$set"/*.bz2; do bzip2 -dc "$f" >"$out/$(basename "$f" .bz2)"; done
      t1=$(now)
      tb+=("$(echo "$t1 - $t0" | bc -l)")
    done
    mq=$(printf '%s\n' "${tq[@]}" | median)
    mb=$(printf '%s\n' "${tb[@]}" | median)
    sq=$(echo "$bytes / $mq / 1000000" | bc -l)
    sb=$(echo "$bytes / $mb / 1000000" | bc -l)
    printf '%-11s %4s %12s %12s %10.2f %10.2f %7.2f\n' "$set" "$code" "$bytes" "$qsize" "$sq" "$sb" "$(echo "$sq / $sb" | bc -l)"
  done
done
echo "(MB = 10^6 bytes; median of $runs alternating runs; ratio = unqbz / bzip2 speed)"
