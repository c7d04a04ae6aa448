#!/usr/bin/env bash
# Decryption speed per cipher: the cipher stream alone (cipher_bench), then
# `unqbz t` and `unqbz x` of one archive packed plain and with each cipher.
#   bench/ciphers.sh [MiB]     (default 64 for the stream measurement)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/release"
corpus="$root/../shared/corpus"

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target cipher_bench unqbz qbzpack >/dev/null
"$build/cipher_bench" "${1:-64}"

work=$(mktemp -d "${TMPDIR:-/tmp}/unqbz-ciphers.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in"
for f in dickens xml x-ray; do bzip2 -dc "$corpus/silesia/$f.bz2" >"$work/in/$f"; done
bytes=$(cat "$work/in"/* | wc -c)
now() { date +%s.%N; }
echo
printf '%-14s %12s %12s\n' archive "t MB/s" "x MB/s"
for c in 0 1 2 3 4 5 6; do
  opts=()
  [ "$c" = 0 ] || opts=(--cipher "$c" --password bench)
  "$build/qbzpack" -b 4 "${opts[@]}" "$work/a$c.qbz" "$work/in" >/dev/null
  pw=()
  [ "$c" = 0 ] || pw=(-npbench)
  t0=$(now); "$build/unqbz" t "$work/a$c.qbz" "${pw[@]}" >/dev/null; t1=$(now)
  rm -rf "$work/out"
  t2=$(now); "$build/unqbz" x "$work/a$c.qbz" -y "-t$work/out" "${pw[@]}" >/dev/null; t3=$(now)
  names=(none AES Blowfish CAST-128 triple-DES Serpent Twofish)
  printf '%-14s %12.2f %12.2f\n' "${names[$c]}" "$(echo "$bytes / ($t1 - $t0) / 1000000" | bc -l)" \
    "$(echo "$bytes / ($t3 - $t2) / 1000000" | bc -l)"
done
echo "(MB of the packed files per second; one run each; t reads and decrypts every block and checks its stored digest, x decodes too)"
