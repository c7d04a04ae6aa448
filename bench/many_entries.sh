#!/usr/bin/env bash
# Scaling with the number of entries: archives of N tiny entries (0 to 3
# bytes, 1000 to a folder; see bench/many_entries_bench.cpp) listed, verified,
# extracted in part (one folder) and in whole. Prints the elapsed and user
# seconds of each run and the microseconds per entry, so that the growth with
# N can be read off.
#   bench/many_entries.sh [COUNTS...]      (default: 250000 500000 1000000 2000000)
# Extracting everything writes N files into a folder below $TMPDIR (or /tmp);
# set WHOLE_UP_TO (default 1000000) to skip it for larger counts.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/release"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target unqbz many_entries_bench >/dev/null
counts=("$@")
[ ${#counts[@]} -eq 0 ] && counts=(250000 500000 1000000 2000000)
whole_up_to=${WHOLE_UP_TO:-1000000}
work=$(mktemp -d "${TMPDIR:-/tmp}/unqbz-many.XXXXXX")
trap 'rm -rf "$work"' EXIT
unqbz="$build/unqbz"

run() {  # label count command...
  local label=$1 count=$2
  shift 2
  /usr/bin/time -f "%e %U" -o "$work/time" "$@" >/dev/null 2>&1 || true
  read -r elapsed user <"$work/time"
  awk -v l="$label" -v n="$count" -v e="$elapsed" -v u="$user" \
    'BEGIN { printf "%-10s %9d entries  %7.2f s elapsed  %7.2f s user  %6.2f us/entry\n", l, n, e, u, e * 1e6 / n }'
}

for n in "${counts[@]}"; do
  archive="$work/m$n.qbz"
  "$build/many_entries_bench" "$archive" "$n"
  run "l" "$n" "$unqbz" l "$archive"
  run "l -fl" "$n" "$unqbz" l "$archive" -fl
  run "v" "$n" "$unqbz" v "$archive"
  run "x d7/*" "$n" "$unqbz" x "$archive" -y "-t$work/part" "d7/*"
  rm -rf "$work/part"
  if [ "$n" -le "$whole_up_to" ]; then
    run "x all" "$n" "$unqbz" x "$archive" -y "-t$work/all"
    rm -rf "$work/all"
  fi
  rm -f "$archive"
done
