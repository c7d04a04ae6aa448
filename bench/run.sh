#!/usr/bin/env bash
# Extraction speed of unqbz on one thread against bzip2 -d (and lbzip2 -d on
# one thread, when installed) on the same files, then the micro-benchmarks.
# bench/threads.sh compares thread counts.
#   bench/run.sh [RUNS] [SET...]   (default 5 runs per measurement, medians
#                                   shown; sets: canterbury silesia large)
# Builds unqbz, qbzpack and the micro-benchmarks (Release) in build/release,
# packs each set at block size codes 0, 4 and 62 and times `unqbz x -j1`,
# `bzip2 -d` and `lbzip2 -d -n 1` in alternation, each writing the files into
# a fresh folder. The micro-benchmarks time the inverse BWT of a 32 MiB text
# block against the plain single walk, and the post-BWT and LZP decoders on
# 16 MB of Silesia.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
shift || true
sets=("$@")
[ ${#sets[@]} -eq 0 ] && sets=(canterbury silesia large)
corpus="$root/../shared/corpus"
build="$root/build/release"

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target unqbz qbzpack bwt_bench post_bwt_bench lzp_bench >/dev/null
unqbz="$build/unqbz"
qbzpack="$build/qbzpack"
lbzip2=$(command -v lbzip2 || true)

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
# Seconds for one run of a command (its output discarded).
timed() {
  local t0 t1
  t0=$(now)
  "$@" >/dev/null
  t1=$(now)
  echo "$t1 - $t0" | bc -l
}
# The set's bzip2 files into $out, by bzip2 or by lbzip2 on one thread.
bzip2Set() { local f; for f in "$work/bz/$1"/*.bz2; do bzip2 -dc "$f" >"$out/$(basename "$f" .bz2)"; done; }
lbzip2Set() { local f; for f in "$work/bz/$1"/*.bz2; do "$lbzip2" -n 1 -dc "$f" >"$out/$(basename "$f" .bz2)"; done; }

columns=(set code bytes qbz-bytes "unqbz MB/s" "bzip2 MB/s" ratio)
format='%-11s %4s %12s %12s %10s %10s %7s'
if [ -n "$lbzip2" ]; then
  columns+=("lbzip2 MB/s" ratio)
  format="$format %11s %7s"
fi
printf "$format\n" "${columns[@]}"
for set in "${sets[@]}"; do
  files=("$work/$set"/*)
  bytes=$(cat "${files[@]}" | wc -c)
  # bzip2 -9 copies of the same files, once per set.
  mkdir -p "$work/bz/$set"
  for f in "${files[@]}"; do bzip2 -9 -c "$f" >"$work/bz/$set/$(basename "$f").bz2"; done
  for code in 0 4 62; do
    arc="$work/$set-$code.qbz"
    "$qbzpack" -b "$code" "$arc" "${files[@]}" >/dev/null
    qsize=$(wc -c <"$arc")
    tq=() tb=() tl=()
    out="$work/out"
    for ((r = 0; r < runs; r++)); do
      rm -rf "$out"; mkdir -p "$out"
      tq+=("$(timed "$unqbz" x "$arc" -y -j1 "-t$out")")
      for f in "${files[@]}"; do
        if ! cmp -s "$f" "$out/$(basename "$f")"; then echo "bench: $set code $code: $(basename "$f") differs" >&2; exit 1; fi
      done
      rm -rf "$out"; mkdir -p "$out"
      tb+=("$(timed bzip2Set "$set")")
      if [ -n "$lbzip2" ]; then
        rm -rf "$out"; mkdir -p "$out"
        tl+=("$(timed lbzip2Set "$set")")
      fi
    done
    sq=$(echo "$bytes / $(printf '%s\n' "${tq[@]}" | median) / 1000000" | bc -l)
    sb=$(echo "$bytes / $(printf '%s\n' "${tb[@]}" | median) / 1000000" | bc -l)
    line=$(printf '%-11s %4s %12s %12s %10.2f %10.2f %7.2f' "$set" "$code" "$bytes" "$qsize" "$sq" "$sb" "$(echo "$sq / $sb" | bc -l)")
    if [ -n "$lbzip2" ]; then
      sl=$(echo "$bytes / $(printf '%s\n' "${tl[@]}" | median) / 1000000" | bc -l)
      line="$line $(printf '%11.2f %7.2f' "$sl" "$(echo "$sq / $sl" | bc -l)")"
    fi
    echo "$line"
  done
done
echo "(MB = 10^6 bytes; median of $runs alternating runs; ratio = unqbz / bzip2 speed, and unqbz / lbzip2 -n 1)"

# Micro-benchmarks on Silesia text: 32 MiB for the inverse BWT, the first
# 16 MB of the Silesia files for the post-BWT and LZP decoders.
cat "$work/silesia/dickens" "$work/silesia/reymont" "$work/silesia/xml" "$work/silesia/nci" >"$work/text"
head -c 16000000 <(cat "$work/silesia"/*) >"$work/mixed"
echo
"$build/bwt_bench" -r "$runs" "$work/text"
"$build/post_bwt_bench" -r "$runs" "$work/mixed"
"$build/lzp_bench" -r "$runs" "$work/mixed"
