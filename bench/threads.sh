#!/usr/bin/env bash
# Extraction speed of unqbz by thread count against bzip2 -d and lbzip2 -d
# -n N on the same files.
#   bench/threads.sh [RUNS] [SET...]   (default 3 runs per measurement, medians
#                                       shown; sets: silesia large canterbury,
#                                       default silesia large)
# Builds unqbz and qbzpack (Release) in build/release, packs each set at the
# block size codes given and times `unqbz x -jN` and `lbzip2 -d -n N` (each
# file of the set in turn) for every thread count N, in alternation, each
# writing the files into a fresh folder; `bzip2 -d` once per set. "x j1" is
# the speed-up over the same tool on one thread in the same run.
# Environment:
#   UNQBZ_BENCH_THREADS  thread counts (default "1 2 4 8 P", P the online processors)
#   UNQBZ_BENCH_CODES    block size codes (default "4 62")
#   UNQBZ_BENCH_KEEP     a folder that keeps the unpacked sets, the archives
#                        and the bzip2 files between runs (default: a
#                        temporary folder, removed at the end)
#   UNQBZ_BENCH_NO_BZIP2 when set, bzip2 -d is not timed
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-3}
shift || true
sets=("$@")
[ ${#sets[@]} -eq 0 ] && sets=(silesia large)
procs=$(nproc)
read -r -a counts <<<"${UNQBZ_BENCH_THREADS:-1 2 4 8 $procs}"
read -r -a codes <<<"${UNQBZ_BENCH_CODES:-4 62}"
corpus="$root/../shared/corpus"
build="$root/build/release"
lbzip2=$(command -v lbzip2 || true)
[ -n "$lbzip2" ] || echo "bench: lbzip2 is not installed; scripts/install-deps lbzip2 adds it" >&2

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target unqbz qbzpack >/dev/null
unqbz="$build/unqbz"
qbzpack="$build/qbzpack"

if [ -n "${UNQBZ_BENCH_KEEP:-}" ]; then
  work=$UNQBZ_BENCH_KEEP
  mkdir -p "$work"
  trap 'rm -rf "$work/out"' EXIT
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/unqbz-threads.XXXXXX")
  trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
fi

# The sets, their bzip2 -9 copies and their archives, made once.
prepare() {  # set
  local set=$1 f
  if [ ! -d "$work/$set" ]; then
    mkdir -p "$work/$set.part"
    if [ "$set" = canterbury ]; then
      for f in alice29.txt asyoulik.txt cp.html fields.c grammar.lsp kennedy.xls lcet10.txt plrabn12.txt ptt5 sum xargs.1; do
        cp "$corpus/$f" "$work/$set.part/"
      done
    else
      for f in "$corpus/$set"/*.bz2; do bzip2 -dc "$f" >"$work/$set.part/$(basename "$f" .bz2)"; done
    fi
    chmod -R u+w "$work/$set.part"
    mv "$work/$set.part" "$work/$set"
  fi
  if [ ! -d "$work/bz/$set" ]; then
    mkdir -p "$work/bz/$set.part"
    for f in "$work/$set"/*; do bzip2 -9 -c "$f" >"$work/bz/$set.part/$(basename "$f").bz2"; done
    mv "$work/bz/$set.part" "$work/bz/$set"
  fi
  for code in "${codes[@]}"; do
    if [ ! -f "$work/$set-$code.qbz" ]; then
      "$qbzpack" -b "$code" "$work/$set-$code.qbz.part" "$work/$set"/* >/dev/null
      mv "$work/$set-$code.qbz.part" "$work/$set-$code.qbz"
    fi
  done
}

now() { date +%s.%N; }
median() { sort -g | awk '{a[NR]=$1} END {if (NR % 2) print a[(NR+1)/2]; else print (a[NR/2]+a[NR/2+1])/2}'; }
timed() {  # command...: seconds of one run into a fresh $out
  local t0 t1
  rm -rf "$out"; mkdir -p "$out"
  t0=$(now)
  "$@" >/dev/null
  t1=$(now)
  echo "$t1 - $t0" | bc -l
}
bzip2Set() { local f; for f in "$work/bz/$1"/*.bz2; do bzip2 -dc "$f" >"$out/$(basename "$f" .bz2)"; done; }
lbzip2Set() { local f; for f in "$work/bz/$1"/*.bz2; do "$lbzip2" -n "$2" -dc "$f" >"$out/$(basename "$f" .bz2)"; done; }
checkOut() {  # set code
  local f
  for f in "$work/$1"/*; do
    cmp -s "$f" "$out/$(basename "$f")" || { echo "bench: $1 code $2: $(basename "$f") differs" >&2; exit 1; }
  done
}
mbps() { echo "$1 / $2 / 1000000" | bc -l; }

out="$work/out"
model=$(lscpu | sed -n 's/^Model name: *//p' | head -1)
echo "machine: $(nproc --all) processors, ${model:-unknown model}; this run may use $procs of them ($(taskset -pc $$ | sed 's/.*: //'))"
format='%-10s %4s %7s %10s %6s %11s %6s %8s'
printf "$format\n" set code threads "unqbz MB/s" "x j1" "lbzip2 MB/s" "x n1" "unqbz/lb"
for set in "${sets[@]}"; do
  prepare "$set"
  files=("$work/$set"/*)
  bytes=$(cat "${files[@]}" | wc -c)
  if [ -z "${UNQBZ_BENCH_NO_BZIP2:-}" ]; then
    tb=()
    for ((r = 0; r < runs; r++)); do tb+=("$(timed bzip2Set "$set")"); done
    printf '%-10s %s bytes; bzip2 -d %.2f MB/s\n' "$set" "$bytes" "$(mbps "$bytes" "$(printf '%s\n' "${tb[@]}" | median)")"
  fi
  for code in "${codes[@]}"; do
    arc="$work/$set-$code.qbz"
    base_q='' base_l=''
    for n in "${counts[@]}"; do
      tq=() tl=()
      for ((r = 0; r < runs; r++)); do
        tq+=("$(timed "$unqbz" x "$arc" -y "-j$n" "-t$out")")
        checkOut "$set" "$code"
        if [ -n "$lbzip2" ]; then tl+=("$(timed lbzip2Set "$set" "$n")"); fi
      done
      sq=$(mbps "$bytes" "$(printf '%s\n' "${tq[@]}" | median)")
      [ -n "$base_q" ] || base_q=$sq
      if [ -n "$lbzip2" ]; then
        sl=$(mbps "$bytes" "$(printf '%s\n' "${tl[@]}" | median)")
        [ -n "$base_l" ] || base_l=$sl
        printf '%-10s %4s %7s %10.2f %6.2f %11.2f %6.2f %8.2f\n' "$set" "$code" "$n" "$sq" "$(echo "$sq / $base_q" | bc -l)" \
          "$sl" "$(echo "$sl / $base_l" | bc -l)" "$(echo "$sq / $sl" | bc -l)"
      else
        printf '%-10s %4s %7s %10.2f %6.2f\n' "$set" "$code" "$n" "$sq" "$(echo "$sq / $base_q" | bc -l)"
      fi
    done
  done
done
echo "(MB = 10^6 bytes of the set; median of $runs alternating runs; x j1 and x n1 against the first thread count of the row's set and code)"
