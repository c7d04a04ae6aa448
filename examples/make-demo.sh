#!/usr/bin/env bash
# Rebuilds examples/demo.qbz from the files in examples/demo/ with qbzpack.
# The entry time is fixed so that the archive is the same on every run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir="$root/build/release"
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$dir" --target qbzpack >/dev/null
"$dir/qbzpack" -T 0x3A5C7BE9 -b 0 -c 2,7 "$root/examples/demo.qbz" \
  "$root/examples/demo/hello.txt" "$root/examples/demo/notes.txt"
